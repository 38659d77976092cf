// TransferWorld: two engines with file transfers on 127.0.0.1, driven as a client drives
// them, through handle_request, and watched through their events. "alpha" sends from its
// folder; "bravo" receives into "Downloads" in its own folder and accepts offers by its
// setting. For tests only.
//
//   TransferWorld w;
//   w.introduce();                          // alpha learns where bravo is and connects
//   std::string tid = w.send({"notes.txt"});
//   w.run_until_ended(tid);
#ifndef VQ_CORE_ENGINE_TRANSFER_WORLD_H_
#define VQ_CORE_ENGINE_TRANSFER_WORLD_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api/reply.h"
#include "core/api/request.h"
#include "core/api/transfer.h"
#include "core/node/test_engines.h"
#include "core/storage/chat_entry.h"
#include "core/transfer/transfers.h"

namespace vq::engine::testing {

using node::testing::TestEngine;
using EngineOptions = std::function<void(node::NodeOptions&)>;

class TransferWorld {
 public:
  // `alpha_options` and `bravo_options` adjust each engine's start options (its tuning);
  // `free_space` is what each engine reads as the free space of its download folder.
  explicit TransferWorld(EngineOptions alpha_options = nullptr,
                         EngineOptions bravo_options = nullptr,
                         transfer::FreeSpace free_space = platform::free_space);

  // Tells alpha that bravo is at `port` of 127.0.0.1 (bravo's own port when none is given),
  // as a beacon would, and waits until alpha has taken the news in.
  void announce_bravo(std::optional<std::uint16_t> port = std::nullopt);
  // Announces bravo and waits until the two have a session.
  void introduce(std::optional<std::uint16_t> port = std::nullopt);

  // Runs one request on `engine` and returns its reply or its error.
  Result<api::Reply> ask(TestEngine& engine, api::Request::Variant request);
  // Asks alpha to send the items `names` of its folder to bravo; returns the transfer id.
  std::string send(const std::vector<std::string>& names);
  void respond_offer(const std::string& tid, bool accept);
  void cancel(TestEngine& engine, const std::string& tid);
  // Changes bravo's settings; they persist across a restart.
  void set_bravo_config(const api::ConfigPatch& patch);
  // bravo's files policy for alpha.
  void set_policy(storage::FilesPolicy policy);
  // The conversation of `engine` with the other device.
  std::vector<storage::ChatEntry> history(TestEngine& engine);

  // The transfer wing of `engine`, alpha or bravo.
  static transfer::Transfers& transfers(const TestEngine& engine);
  // Every row of `tid` that `engine` published, in order.
  static std::vector<api::TransferSnapshot> rows(const TestEngine& engine, const std::string& tid);
  // Runs until `engine`'s last row of `tid` satisfies `done`.
  void run_until_row(const TestEngine& engine, const std::string& tid,
                     const std::function<bool(const api::TransferSnapshot&)>& done);
  // Runs until both sides of `tid` have reached a final state.
  void run_until_ended(const std::string& tid);
  // Starts alpha's next attempt of its sends at once: any peers event that shows bravo online
  // cuts the wait short, and a device request publishes one.
  void retry_now();
  void run_until(const std::function<bool()>& done) { engines.run_until(done); }

  // Writes `content` to `name` in alpha's folder, making the folders it needs.
  void make_file(const std::string& name, const std::string& content);
  // What bravo names alpha's item `name` received today.
  std::string received(const std::string& name) const;
  std::filesystem::path downloads() const;
  std::filesystem::path outbox_file(const std::string& tid) const;
  std::filesystem::path partial_folder(const std::string& tid) const;

  node::testing::TestEngines engines;
  TestEngine& alpha;
  TestEngine& bravo;
};

// Options under which alpha waits an hour between the attempts of a send, so that an attempt
// starts only when the test lets it (retry_now).
void hold_retries(node::NodeOptions& options);

// Whether a row is in one of the final states: done, failed, rejected or canceled.
bool is_final(const api::TransferSnapshot& row);

// Whether the trees at `a` and `b` hold the same folders and files, byte for byte.
bool same_tree(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vq::engine::testing

#endif  // VQ_CORE_ENGINE_TRANSFER_WORLD_H_
