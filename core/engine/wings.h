// Wings: the parts of one running engine, composed, and the rules that cross them.
//
//   node       devices and connections: sessions, chat, reconnects, settings (node/node.h)
//   transfers  the transfer wing: rows, offers, send and receive slots (transfer/transfers.h)
//   download_folder  what the receives and the browser uploads share: the local names chosen
//              and the bytes still owed (transfer/receive/download_folder.h)
//   web        the browser upload session: its state, uploads and token (web/session_state.h)
//
// Each wing owns its own state and holds the node it serves; the node holds none of them.
// What involves more than one wing is decided here and nowhere else: the snapshot a client
// starts from, forgetting and blocking a device (the node first, then the transfers are cut
// off), which devices are unused, and the order of the shutdown.
//
// Made once per engine and shared, by std::shared_ptr, with its requests. Threads: the node's
// executor.
#ifndef VQ_CORE_ENGINE_WINGS_H_
#define VQ_CORE_ENGINE_WINGS_H_

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/api/peer_info.h"
#include "core/api/request.h"
#include "core/api/snapshot.h"
#include "core/base/result.h"
#include "core/base/status.h"
#include "core/node/node.h"
#include "core/platform/files.h"
#include "core/transfer/receive/download_folder.h"
#include "core/transfer/transfer_start.h"
#include "core/transfer/transfers.h"
#include "core/web/session_state.h"

namespace vq::engine {

class Wings {
 public:
  // Adds to `hooks` what the node needs of the wings composed around it later: the door
  // through which accepted transfer connections reach the transfer wing. Returns the slot
  // that compose() fills.
  static transfer::TransfersSlot add_hooks(node::NodeHooks& hooks);

  // Composes the wings around `node`, which was started with the hooks of add_hooks (`slot`
  // being what it returned), and starts them: the transfer wing restores what it keeps. The
  // download folder learns its free space from `free_space`; tests give a volume of their own.
  // REQUIRES: the node's executor; `node` has just started and nothing has waited since.
  static std::shared_ptr<Wings> compose(std::shared_ptr<node::Node> node,
                                        const transfer::TransfersSlot& slot,
                                        transfer::FreeSpace free_space = platform::free_space);

  // Made by compose only; public for std::make_shared.
  Wings(std::shared_ptr<node::Node> node, std::shared_ptr<transfer::DownloadFolder> folder,
        std::shared_ptr<transfer::Transfers> transfers, std::shared_ptr<web::WebSession> web);
  Wings(const Wings&) = delete;
  Wings& operator=(const Wings&) = delete;

  const std::shared_ptr<node::Node> node;
  const std::shared_ptr<transfer::DownloadFolder> download_folder;
  const std::shared_ptr<transfer::Transfers> transfers;
  const std::shared_ptr<web::WebSession> web;

  // The node's id, fingerprint, version and listening port; then, copied one after another
  // under their own locks, the settings, the device list, every transfer row (finished ones
  // included) and every pending offer; then the unread counts, counted on the blocking pool
  // (none when that fails). The update status is always empty: updates belong to the
  // service. Not atomic: a change made meanwhile may show in one part and not yet in
  // another, and the events that follow reconcile it. Never fails.
  asio::awaitable<api::Snapshot> snapshot();

  // Forgets the offline device `id` (node::forget_peer), then cuts off its transfers
  // (Transfers::cut_off): its offers are declined, its transfers cancelled and the partial
  // folders of its interrupted receives deleted, since the user has just forgotten the
  // sender they were waiting for. Fails, changing nothing, as forget_peer does.
  Status forget(const std::string& id);

  // Changes the remembered device `id` as node::update_peer does; a device the patch newly
  // blocks also has its transfers cut off, as forget() does. Fails as update_peer does.
  Result<api::PeerInfo> update_peer(const std::string& id, const api::PeerPatch& patch);

  // The ids of the remembered devices that were never used (node/unused_peers.h), a device
  // in any transfer counting as used; in no particular order.
  asio::awaitable<std::vector<std::string>> unused_devices();

  // forget() for each of unused_devices(); returns how many were forgotten (a device that
  // came online or was blocked meanwhile is skipped without a word).
  asio::awaitable<std::uint64_t> forget_unused();

  // Brings the engine to rest, in this order: the sending jobs are aborted (their outbox
  // files stay for the next start); the node stops (its shutdown token fires, every session
  // gets bye, discovery is withdrawn); the running receives end, which the token makes them
  // do soon; then the node saves its state and releases the lock, so no receive writes into
  // the download folder once another engine may own the data directory. Never fails; running
  // it again finds nothing more to do. REQUIRES: the caller holds the Wings until it
  // completes.
  asio::awaitable<void> shutdown();
};

}  // namespace vq::engine

#endif  // VQ_CORE_ENGINE_WINGS_H_
