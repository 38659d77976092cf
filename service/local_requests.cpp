#include "service/local_requests.h"

#include <string>
#include <variant>

namespace vq::service {

std::optional<Result<api::Reply>> answer_locally(const api::Request& request,
                                                 const async::CancelToken& quit) {
  using R = api::Request;
  if (std::holds_alternative<R::Quit>(request.value)) {
    quit.cancel();
    return Result<api::Reply>(api::Reply{api::Reply::Ok{}});
  }
  if (std::holds_alternative<R::CheckForUpdate>(request.value) ||
      std::holds_alternative<R::InstallUpdate>(request.value)) {
    return Result<api::Reply>(Status::error(std::string(kUpdatesUnavailable)));
  }
  return std::nullopt;
}

}  // namespace vq::service
