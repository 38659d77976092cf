#include "service/local_requests.h"

#include <string>
#include <variant>

namespace vq::service {

std::optional<Result<ipc::Reply>> answer_locally(const ipc::Request& request,
                                                 const async::CancelToken& quit) {
  using R = ipc::Request;
  if (std::holds_alternative<R::Quit>(request.value)) {
    quit.cancel();
    return Result<ipc::Reply>(ipc::Reply{ipc::Reply::Ok{}});
  }
  if (std::holds_alternative<R::CheckForUpdate>(request.value) ||
      std::holds_alternative<R::InstallUpdate>(request.value)) {
    return Result<ipc::Reply>(Status::error(std::string(kUpdatesUnavailable)));
  }
  return std::nullopt;
}

}  // namespace vq::service
