// ClientEvent: what a client's event channel carries, whichever backend fills it.
//
// The service link's reader puts every pushed Event, window request and update status into
// the channel, then a last Disconnected once the link has ended; an engine in the client's
// own process puts Event items there, and a Resynced when the client fell so far behind that
// some of them were lost.
#ifndef VQ_IPC_CLIENT_EVENT_H_
#define VQ_IPC_CLIENT_EVENT_H_

#include <variant>

#include "core/api/event.h"
#include "core/api/snapshot.h"
#include "core/api/update.h"
#include "core/async/unbounded_channel.h"
#include "ipc/server_msg.h"

namespace vq::ipc {

// The link to the service has ended; nothing follows it.
struct Disconnected {
  bool operator==(const Disconnected&) const = default;
};

// Events were lost on the way: the whole state as it is now. What follows goes on from it.
struct Resynced {
  api::Snapshot snapshot;
  bool operator==(const Resynced&) const = default;
};

struct ClientEvent {
  using Variant = std::variant<api::Event, Ui, api::UpdateStatus, Disconnected, Resynced>;
  Variant value;

  bool operator==(const ClientEvent&) const = default;
};

using ClientEventChannel = async::UnboundedChannel<ClientEvent>;

}  // namespace vq::ipc

#endif  // VQ_IPC_CLIENT_EVENT_H_
