// The requests the service answers itself instead of handing them to the engine.
#ifndef VQ_SERVICE_LOCAL_REQUESTS_H_
#define VQ_SERVICE_LOCAL_REQUESTS_H_

#include <optional>

#include "core/api/reply.h"
#include "core/api/request.h"
#include "core/async/cancel_token.h"
#include "core/base/result.h"
#include "service/updater.h"

namespace vq::service {

// The service's own answer to `request`, or nullopt for a request that goes to the engine:
// - quit: ok, and `quit` is cancelled, which makes the service shut down once the answer is
//   on its way;
// - check_for_update, install_update: what `updater`'s check() and install() answer.
std::optional<Result<api::Reply>> answer_locally(const api::Request& request,
                                                 const async::CancelToken& quit, Updater& updater);

}  // namespace vq::service

#endif  // VQ_SERVICE_LOCAL_REQUESTS_H_
