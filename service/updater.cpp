/*
 * Runs the service's update checks and installations and keeps their status. check and install set
 * status_ on the executor's thread and start coroutines there. Each coroutine hands its network
 * and file work to the blocking pool through spawn_blocking and, when it resumes, records the
 * outcome with set, which publishes every change. A check leaves what it found in offer_, which
 * install needs. The coroutines hold a shared_ptr to the Updater, so it lives as long as they do.
 */
#include "service/updater.h"

#include <asio/post.hpp>
#include <chrono>
#include <utility>

#include "core/async/spawn.h"
#include "core/async/spawn_blocking.h"
#include "core/platform/files.h"
#include "service/update/install.h"

namespace vq::service {
namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::shared_ptr<Updater> Updater::create(asio::any_io_executor executor,
                                         asio::thread_pool& blocking, Options options,
                                         Publish publish, Restart restart) {
  return std::make_shared<Updater>(std::move(executor), blocking, std::move(options),
                                   std::move(publish), std::move(restart));
}

Updater::Updater(asio::any_io_executor executor, asio::thread_pool& blocking, Options options,
                 Publish publish, Restart restart)
    : executor_(std::move(executor)),
      blocking_(blocking),
      options_(std::move(options)),
      publish_(std::move(publish)),
      restart_(std::move(restart)) {}

Result<api::Reply> Updater::check() {
  if (status_.installing) return Status::error(std::string(kAlreadyInstalling));
  // While a check is running, another request only answers ok; the running check's outcome serves
  // both.
  if (!status_.checking) {
    api::UpdateStatus checking = status_;
    checking.checking = true;
    checking.error.reset();
    set(std::move(checking));
    async::spawn(executor_, "update check", run_check(shared_from_this()));
  }
  return api::Reply{api::Reply::Ok{}};
}

Result<api::Reply> Updater::install() {
  if (status_.installing) return Status::error(std::string(kAlreadyInstalling));
  if (status_.checking) return Status::error("A check for updates is still running.");
  if (!offer_ || !status_.available) return Status::error("No update is on offer.");
  if (status_.available->manual) {
    return Status::error("This update is installed by hand: " + *status_.available->manual);
  }
  api::UpdateStatus installing = status_;
  installing.installing = true;
  installing.downloaded = 0;
  installing.error.reset();
  set(std::move(installing));
  async::spawn(executor_, "update installation", run_install(shared_from_this()));
  return api::Reply{api::Reply::Ok{}};
}

asio::awaitable<void> Updater::run_check(std::shared_ptr<Updater> self) {
  // A named local: the g++ 12 co_await workaround (CMakeLists.txt).
  auto check = [self]() -> Result<std::optional<Offer>> {
    Result<update::UpdateSource> source = update::read_update_source(self->options_.data_dir);
    if (!source.ok()) return source.status();
    Result<std::optional<update::UpdateManifest>> release = update::check_release(
        *source, self->options_.running_version, now_ms(), self->options_.tuning, self->stop_);
    if (!release.ok()) return release.status();
    if (!*release) return std::optional<Offer>();
    return std::optional<Offer>(Offer{**std::move(release), *std::move(source)});
  };
  Result<std::optional<Offer>> found =
      co_await async::spawn_blocking(self->blocking_, std::move(check));
  // The outcome starts from an empty status rather than a copy, so checking is cleared and an
  // earlier offer or error does not linger. offer_ is cleared too, so after a failed check,
  // install answers that nothing is on offer.
  api::UpdateStatus outcome;
  outcome.checked_at = now_ms();
  self->offer_.reset();
  if (!found.ok()) {
    outcome.error = found.status().to_string();
  } else if (*found) {
    outcome.available = self->info_of((*found)->release);
    self->offer_ = **std::move(found);
  }
  self->set(std::move(outcome));
}

asio::awaitable<void> Updater::run_install(std::shared_ptr<Updater> self) {
  // The blocking work gets its own copy of the offer and never reads offer_ from another thread.
  const Offer offer = *self->offer_;
  const std::uint64_t size = offer.release.size;
  asio::any_io_executor executor = self->executor_;
  // Progress comes from the blocking pool; each report is handed to this thread in order, at
  // most once a percent.
  auto report_downloaded = [self, executor, size,
                            last = std::uint64_t{101}](std::uint64_t bytes) mutable {
    std::uint64_t percent = bytes * 100 / size;
    if (percent == last && bytes != size) return;
    last = percent;
    // Posting keeps every change of status_ on the executor's thread, in the order the reports
    // were made.
    asio::post(executor, [self, bytes] {
      api::UpdateStatus s = self->status_;
      s.downloaded = bytes;
      self->set(std::move(s));
    });
  };
  // downloaded is cleared while installing stays true, which tells clients the package is being
  // checked and put in place.
  auto report_installing = [self, executor] {
    asio::post(executor, [self] {
      api::UpdateStatus s = self->status_;
      s.downloaded.reset();
      self->set(std::move(s));
    });
  };
  auto install = [self, offer, report_downloaded, report_installing]() -> Status {
    update::InstallProgress progress{report_downloaded, report_installing};
    return update::install_release(offer.release, offer.source, self->options_.install_dir,
                                   self->options_.tuning, progress, self->stop_);
  };
  Status installed = co_await async::spawn_blocking(self->blocking_, std::move(install));
  // The offer stays available, with the error shown and the progress cleared. offer_ is still set,
  // so install can be asked again.
  if (!installed.ok()) {
    api::UpdateStatus failed = self->status_;
    failed.installing = false;
    failed.downloaded.reset();
    failed.error = installed.to_string();
    self->set(std::move(failed));
    co_return;
  }
  // Still installing as far as clients can tell: the service now goes down and comes back as
  // the new version.
  self->restart_();
}

void Updater::set(api::UpdateStatus status) {
  status_ = std::move(status);
  publish_(status_);
}

api::UpdateInfo Updater::info_of(const update::UpdateManifest& release) const {
  api::UpdateInfo info{release.version, release.date, release.notes,
                       release.size,    std::nullopt, release.page};
  // When can_replace_executables refuses the install folder, the offer carries manual, and install
  // then refuses it.
  if (!update::can_replace_executables(options_.install_dir)) {
    info.manual = "Parcelwick cannot replace its own programs in " +
                  platform::path_text(options_.install_dir) +
                  ". Update it the way it was installed, or get the new version from:";
  }
  return info;
}

}  // namespace vq::service
