// The engine's request dispatcher: runs one client request against a running engine.
//
// Engine::handle (engine.h) runs every request here, for the engine in the client's own
// process and for the service alike, so a client cannot tell the two apart. The node below
// does not depend on it.
#ifndef VQ_CORE_ENGINE_HANDLE_REQUEST_H_
#define VQ_CORE_ENGINE_HANDLE_REQUEST_H_

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "core/api/reply.h"
#include "core/api/request.h"
#include "core/base/result.h"
#include "core/engine/wings.h"

namespace vq::engine {

// A history request loads at most this many entries, whatever the client asks.
inline constexpr std::uint64_t kMaxHistoryEntries = 5000;

// Executes `request` and returns its reply, or fails with the one text the client shows
// (Status::to_string(): any cause folded in, lists of settings problems joined by one space).
//
// | request             | reply                    | errors                                   |
// |---------------------|--------------------------|------------------------------------------|
// | hello               | snapshot                 |                                          |
// | history             | history (at most 5000)   |                                          |
// | send_message        | entry                    | send_message's                           |
// | send_files          | transfer (its new id)    | send_files' (transfer/outbox.h)          |
// | cancel_transfer,    | ok                       |                                          |
// | respond_offer       |                          |                                          |
// | mark_read           | ok                       |                                          |
// | update_config       | config (restart needed?) | update_settings' problems                |
// | add_peer            | ok                       | update_settings' problems                |
// | add_from_link       | peer                     | add_from_link's                          |
// | connect_link        | link                     |                                          |
// | update_peer         | peer                     | update_peer's (wings.h)                  |
// | forget_peer         | ok                       | forget_peer's (wings.h: forget)          |
// | forget_unused_peers | count (dry run: counted) |                                          |
// | web_receive_start   | web_receive (its state)  | web_receive_start's (web/web_session.h)  |
// | web_receive_stop    | ok                       |                                          |
// | set_focus,          | ok, nothing changes      |                                          |
// | open_window, quit   |                          |                                          |
// | check_for_update,   |                          | "Updates need the Parcelwick service."   |
// | install_update      |                          |                                          |
//
// Waits only for hello, history, send_message, send_files and add_from_link (and
// forget_unused_peers, whose history reading runs on the blocking pool); the others complete
// without suspending. Keeps nothing between requests: any number may run at once. The node's
// thread.
asio::awaitable<Result<api::Reply>> handle_request(api::Request request,
                                                   std::shared_ptr<Wings> wings);

}  // namespace vq::engine

#endif  // VQ_CORE_ENGINE_HANDLE_REQUEST_H_
