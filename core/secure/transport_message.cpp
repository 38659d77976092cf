/*
 * Turns a Noise-layer status into an I/O error that carries that status's full text.
 */
#include "core/secure/transport_message.h"

namespace vq::secure {

Status noise_error(const Status& status) {
  return Status::io(ErrorKind::kInvalidData, "noise: " + status.to_string());
}

}  // namespace vq::secure
