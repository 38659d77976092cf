/*
 * Builds this device's DNS-SD record from an announcement and keeps it registered with the
 * responder. Each registration first withdraws the full name registered before. shutdown withdraws
 * the last name, then asks the responder to exit.
 */
#include "core/discovery/mdns_backend.h"

#include <future>
#include <map>
#include <utility>

#include "core/json/word_enum.h"

namespace vq::discovery {
namespace {

// The device id's first bytes that the instance name carries.
constexpr std::size_t kIdInInstance = 8;

Status responder_stopped() { return Status::error("the mDNS responder has stopped"); }

}  // namespace

Result<ServiceRecord> own_service_record(const node::Announcement& a) {
  std::map<std::string, std::string> txt = {
      {"id", a.id},
      {"dn", a.name},
      {"tech", a.tech},
      {"os", a.os},
      {"dev", std::string(json::word_of(a.dev))},
      {"ver", a.ver},
      {"proto", "2"},
  };
  // substr clamps, so an id shorter than 8 bytes is used whole; e.g. tech office_pc with id
  // mz4q7d2abc... gives office_pc-mz4q7d2a.
  std::string instance = a.tech + "-" + a.id.substr(0, kIdInInstance);
  return make_service_record(kServiceType, std::move(instance), "vq-" + a.id + ".local.", a.port,
                             txt);
}

MdnsBackend::MdnsBackend(std::unique_ptr<Responder> responder, std::chrono::milliseconds stop_limit)
    : responder_(std::move(responder)), stop_limit_(stop_limit) {}

Status mdns_register(MdnsBackend& mdns, const node::Announcement& a) {
  // The old name is cleared before anything can fail, so a record refused below leaves nothing
  // remembered.
  if (std::optional<std::string> old = std::exchange(mdns.registered_, std::nullopt)) {
    mdns.responder_->unregister(std::move(*old), [](Status) {});
  }
  Result<ServiceRecord> record = own_service_record(a);
  if (!record.ok()) return record.status();
  // Remembered before the command is sent, so a stopped responder still leaves the name for
  // shutdown to withdraw.
  mdns.registered_ = full_name(*record);
  if (!mdns.responder_->register_service(*std::move(record), [](Status) {})) {
    return responder_stopped();
  }
  return Status();
}

void MdnsBackend::announce(const node::Announcement& a) {
  if (a.port == 0) return;
  static_cast<void>(mdns_register(*this, a));
}

void MdnsBackend::shutdown() {
  if (std::optional<std::string> name = std::exchange(registered_, std::nullopt)) {
    // Shared with the callback, which may run after wait_for has given up and this frame is gone.
    auto answered = std::make_shared<std::promise<void>>();
    std::future<void> answer = answered->get_future();
    if (responder_->unregister(std::move(*name), [answered](Status) { answered->set_value(); })) {
      // Waits only when the responder accepted the command.
      answer.wait_for(stop_limit_);
    }
  }
  // Exit is sent even when nothing was registered, and its answer is not awaited.
  responder_->exit([] {});
}

}  // namespace vq::discovery
