// Updater: the service's side of updates. It answers check_for_update and install_update,
// keeps the UpdateStatus that snapshots carry, and publishes every change of it to the
// clients as it happens:
//
//   check_for_update   {"checking":true}, then the outcome: {"available":{...}} for a newer
//                      release, {} when up to date, {"error":"..."} when the check failed
//   install_update     {"available":{...},"installing":true,"downloaded":n} as the package
//                      arrives (at most once a percent), {"available":{...},"installing":true}
//                      while it is checked and put in place, then the service restarts from
//                      the new executables; or {"available":{...},"error":"..."} with the
//                      executables as before
//
// Where the update comes from is the data directory's update-source.json (update/update_
// source.h); with none, a check ends with an error saying so. An offer that this user cannot
// install, the executables' folder being read-only (a package manager's), carries `manual`
// and `page` instead, and install_update refuses it.
//
// The fetching and installing run on the blocking pool; everything else on the executor's
// thread. Kept alive by its own tasks; threads: the executor's only.
#ifndef VQ_SERVICE_UPDATER_H_
#define VQ_SERVICE_UPDATER_H_

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/api/reply.h"
#include "core/api/update.h"
#include "core/base/result.h"
#include "service/update/manifest.h"
#include "service/update/release.h"
#include "service/update/update_source.h"

namespace vq::service {

inline constexpr std::string_view kAlreadyInstalling = "An update is already being installed.";

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  struct Options {
    std::filesystem::path data_dir;     // holds update-source.json
    std::filesystem::path install_dir;  // holds vq and parcelwick-service
    std::string running_version;
    update::UpdateTuning tuning;
  };
  // Called with each new status, on the executor's thread.
  using Publish = std::function<void(const api::UpdateStatus&)>;
  // Called once an update is in place: the service is to restart from the new executables.
  using Restart = std::function<void()>;

  static std::shared_ptr<Updater> create(asio::any_io_executor executor,
                                         asio::thread_pool& blocking, Options options,
                                         Publish publish, Restart restart);

  // The status now.
  const api::UpdateStatus& status() const { return status_; }

  // Starts a check (a check already running serves) and answers ok; the outcome comes as
  // statuses. Fails with kAlreadyInstalling while an update is being installed.
  Result<api::Reply> check();

  // Starts installing the release the last check offered and answers ok; progress and outcome
  // come as statuses. Fails with kAlreadyInstalling, "A check for updates is still running.",
  // "No update is on offer." when the last check found none, or "This update is installed by
  // hand: {manual}" for an offer the service cannot install.
  Result<api::Reply> install();

  // Makes running fetches end soon; the service is going down. Later requests still answer.
  void stop() { stop_ = true; }

  // Made by create only; public for std::make_shared.
  Updater(asio::any_io_executor executor, asio::thread_pool& blocking, Options options,
          Publish publish, Restart restart);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

 private:
  // What the last check offered, and where it came from: the installation fetches the package
  // from that feed and checks it with that key, whatever the source file says by then.
  struct Offer {
    update::UpdateManifest release;
    update::UpdateSource source;
  };

  static asio::awaitable<void> run_check(std::shared_ptr<Updater> self);
  static asio::awaitable<void> run_install(std::shared_ptr<Updater> self);
  void set(api::UpdateStatus status);
  // The offer clients see for `release`.
  api::UpdateInfo info_of(const update::UpdateManifest& release) const;

  const asio::any_io_executor executor_;
  asio::thread_pool& blocking_;
  const Options options_;
  const Publish publish_;
  const Restart restart_;
  api::UpdateStatus status_;
  std::optional<Offer> offer_;
  std::atomic<bool> stop_{false};  // read by the blocking work
};

}  // namespace vq::service

#endif  // VQ_SERVICE_UPDATER_H_
