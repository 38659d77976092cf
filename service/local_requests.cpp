/*
 * Sorts out the three requests the service answers itself. Quit cancels the shared token and is
 * answered ok at once. Update checks and installs return whatever the updater answers. Anything
 * else yields nullopt and goes to the engine.
 */
#include "service/local_requests.h"

#include <variant>

namespace vq::service {

std::optional<Result<api::Reply>> answer_locally(const api::Request& request,
                                                 const async::CancelToken& quit, Updater& updater) {
  using R = api::Request;
  if (std::holds_alternative<R::Quit>(request.value)) {
    quit.cancel();
    return Result<api::Reply>(api::Reply{api::Reply::Ok{}});
  }
  if (std::holds_alternative<R::CheckForUpdate>(request.value)) return updater.check();
  if (std::holds_alternative<R::InstallUpdate>(request.value)) return updater.install();
  return std::nullopt;
}

}  // namespace vq::service
