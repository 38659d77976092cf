/*
 * Runs two test engines, alpha and bravo, by sending them the same requests a client would,
 * through handle_request on each engine's wings. The constructor points bravo's downloads at its
 * own Downloads folder and turns on auto-accept; introduce() then announces bravo to alpha and
 * waits for a session both ways. Every request helper goes through ask() and throws
 * std::runtime_error on a failed reply, so a test stops at the first request that fails. Progress
 * is read from published Transfer events: rows() filters them by id, and run_until_row() runs the
 * engines until the last row satisfies a test. The path helpers name where alpha keeps outbox jobs
 * and where bravo keeps received items and partial folders.
 */
#include "core/engine/transfer_world.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "core/api/version.h"
#include "core/engine/handle_request.h"
#include "core/engine/test_wings.h"
#include "core/platform/files.h"
#include "core/storage/filenames.h"
#include "core/transfer/receive/partial_folder.h"
#include "core/transfer/send/outgoing_job.h"

namespace vq::engine::testing {

namespace fs = std::filesystem;
using api::Reply;
using api::Request;

// alpha and bravo are initialized from engines, which is declared before them, so the engines
// exist first; alpha is added before bravo.
TransferWorld::TransferWorld(EngineOptions alpha_options, EngineOptions bravo_options,
                             transfer::FreeSpace free_space)
    : engines(wings_layer(std::move(free_space))),
      alpha(engines.add("alpha", alpha_options)),
      bravo(engines.add("bravo", bravo_options)) {
  api::ConfigPatch patch;
  patch.download_dir = downloads().native();
  patch.auto_accept = true;
  set_bravo_config(patch);
}

void TransferWorld::announce_bravo(std::optional<std::uint16_t> port) {
  // A made-up beacon sighting on the loopback link, carrying bravo's real id and this build's
  // version.
  node::Sighting s;
  s.id = bravo.id();
  s.name = "bravo";
  s.tech = "bravo";
  s.os = "linux";
  s.ver = std::string(api::kVersion);
  s.port = port.value_or(bravo.node->tcp_port);
  s.addr = asio::ip::make_address_v4("127.0.0.1");
  s.on_link = true;
  alpha.discovery->send(node::DiscoveryEvent{node::DiscoveryEvent::Seen{s}});
  // The wait checks the port as well as the id, so announcing bravo again at another port (the
  // relay's or its own) waits until the new port has replaced the old one.
  engines.run_until([&] {
    auto discovered = alpha.node->discovery.discovered.lock();
    auto found = discovered->find(s.id);
    return found != discovered->end() && found->second.port == s.port;
  });
}

void TransferWorld::introduce(std::optional<std::uint16_t> port) {
  announce_bravo(port);
  // Both directions must show the other online; alpha seeing bravo alone is not enough.
  engines.run_until([&] { return alpha.online(bravo.id()) && bravo.online(alpha.id()); });
}

Result<Reply> TransferWorld::ask(TestEngine& engine, Request::Variant request) {
  // Runs the request to completion on the engines' loop before returning.
  return engines.run(handle_request(Request{std::move(request)}, wings_of(engine)));
}

std::string TransferWorld::send(const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  // Names become absolute paths inside alpha's folder.
  for (const std::string& name : names) paths.push_back((alpha.dir / name).native());
  Result<Reply> reply = ask(alpha, Request::SendFiles{bravo.id(), std::move(paths)});
  if (!reply.ok()) throw std::runtime_error("send_files: " + reply.status().to_string());
  // A successful send reply is expected to hold a Reply::Transfer; std::get throws
  // std::bad_variant_access otherwise.
  return std::get<Reply::Transfer>(reply->value).tid;
}

void TransferWorld::respond_offer(const std::string& tid, bool accept) {
  Result<Reply> reply = ask(bravo, Request::RespondOffer{tid, accept});
  if (!reply.ok()) throw std::runtime_error("respond_offer: " + reply.status().to_string());
}

void TransferWorld::cancel(TestEngine& engine, const std::string& tid) {
  Result<Reply> reply = ask(engine, Request::CancelTransfer{tid});
  if (!reply.ok()) throw std::runtime_error("cancel_transfer: " + reply.status().to_string());
}

void TransferWorld::set_bravo_config(const api::ConfigPatch& patch) {
  Result<Reply> reply = ask(bravo, Request::UpdateConfig{patch});
  if (!reply.ok()) throw std::runtime_error("update_config: " + reply.status().to_string());
}

void TransferWorld::set_policy(storage::FilesPolicy policy) {
  api::PeerPatch patch;
  patch.files = policy;
  Result<Reply> reply = ask(bravo, Request::UpdatePeer{alpha.id(), patch});
  if (!reply.ok()) throw std::runtime_error("update_peer: " + reply.status().to_string());
}

std::vector<storage::ChatEntry> TransferWorld::history(TestEngine& engine) {
  // Any engine that is not alpha is treated as bravo, whose other side is alpha.
  const std::string& other = &engine == &alpha ? bravo.id() : alpha.id();
  // At most 100 entries are asked for.
  Result<Reply> reply = ask(engine, Request::History{other, 100});
  if (!reply.ok()) throw std::runtime_error("history: " + reply.status().to_string());
  return std::get<Reply::History>(reply->value).entries;
}

transfer::Transfers& TransferWorld::transfers(const TestEngine& engine) {
  return *wings_of(engine)->transfers;
}

std::vector<api::TransferSnapshot> TransferWorld::rows(const TestEngine& engine,
                                                       const std::string& tid) {
  std::vector<api::TransferSnapshot> found;
  // Rows come back in the order the events were published, including earlier attempts of the same
  // transfer.
  for (const auto& t : engine.events_of<api::Event::Transfer>()) {
    if (t.transfer.tid == tid) found.push_back(t.transfer);
  }
  return found;
}

void TransferWorld::run_until_row(const TestEngine& engine, const std::string& tid,
                                  const std::function<bool(const api::TransferSnapshot&)>& done) {
  engines.run_until([&] {
    std::vector<api::TransferSnapshot> seen = rows(engine, tid);
    // Only the latest row is tested, and with no row yet the run keeps going.
    return !seen.empty() && done(seen.back());
  });
}

void TransferWorld::run_until_ended(const std::string& tid) {
  // alpha is waited for first, then bravo.
  run_until_row(alpha, tid, is_final);
  run_until_row(bravo, tid, is_final);
}

void TransferWorld::retry_now() {
  api::PeerPatch alias;
  // The alias change is only the vehicle for a device request; the returned peer info is
  // discarded.
  alias.alias = "Bravo";
  Result<Reply> reply = ask(alpha, Request::UpdatePeer{bravo.id(), alias});
  if (!reply.ok()) throw std::runtime_error("update_peer: " + reply.status().to_string());
}

void hold_retries(node::NodeOptions& options) {
  // Every retry delay becomes an hour, whatever the number of attempts.
  options.tuning.send_retry_delays.fill(std::chrono::hours(1));
}

void TransferWorld::make_file(const std::string& name, const std::string& content) {
  fs::path path = alpha.dir / name;
  // Missing parent folders are created first; an existing file is overwritten.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string TransferWorld::received(const std::string& name) const {
  // Built from today's local date, so it matches only an item received the same day.
  return "alpha__" + storage::local_date_text() + "__" + name;
}

fs::path TransferWorld::downloads() const { return bravo.dir / "Downloads"; }

fs::path TransferWorld::outbox_file(const std::string& tid) const {
  // alpha's outbox job for tid, under alpha's data folder.
  return transfer::outbox_job_path(alpha.dir.path(), tid);
}

fs::path TransferWorld::partial_folder(const std::string& tid) const {
  // Partial folders are keyed by the sender's id, alpha, and the transfer id.
  return transfer::partial_folder_path(downloads(), alpha.id(), tid);
}

bool is_final(const api::TransferSnapshot& row) { return api::is_final(row.state); }

bool same_tree(const fs::path& a, const fs::path& b) {
  auto listing = [](const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> found;  // relative path, content
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
      std::string rel = fs::relative(e.path(), root).native();
      if (e.is_directory()) {
        // Folders get a trailing "/" so an empty folder never equals an empty file of the same
        // name.
        found.emplace_back(rel + "/", "");
      } else {
        // Each file is read with a cap of 1 << 26 bytes (64 MiB).
        found.emplace_back(rel, *platform::read_file(e.path(), std::size_t{1} << 26));
      }
    }
    // Sorting makes the result independent of the order the directory is walked in.
    std::sort(found.begin(), found.end());
    return found;
  };
  // If either side is a regular file, both must be, and their bytes must match.
  if (fs::is_regular_file(a) || fs::is_regular_file(b)) {
    return fs::is_regular_file(a) && fs::is_regular_file(b) &&
           *platform::read_file(a, std::size_t{1} << 26) ==
               *platform::read_file(b, std::size_t{1} << 26);
  }
  return fs::is_directory(a) && fs::is_directory(b) && listing(a) == listing(b);
}

}  // namespace vq::engine::testing
