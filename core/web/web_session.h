// Starting the browser upload session of an engine (session_state.h holds it): the listener,
// the page token and addresses, and the server's accept loop.
//
// Threads: the node's executor only.
#ifndef VQ_CORE_WEB_WEB_SESSION_H_
#define VQ_CORE_WEB_WEB_SESSION_H_

#include <memory>

#include "core/api/web_receive.h"
#include "core/base/result.h"
#include "core/web/session_state.h"

namespace vq::web {

// Starts a session: binds the first port of tuning.web_ports that is free, draws a new page
// token, lists the page addresses and starts accepting uploads into the session's download
// folder; or, when a session exists, only clears `draining` and lists the addresses afresh.
// Publishes the state and returns it. Fails, changing nothing, with "could not start the web
// server: {last bind error}", or with the error of reading the bound port. A start that finds
// a session made meanwhile by another start returns that session's state and publishes
// nothing.
Result<api::WebReceiveState> web_receive_start(const std::shared_ptr<WebSession>& session);

}  // namespace vq::web

#endif  // VQ_CORE_WEB_WEB_SESSION_H_
