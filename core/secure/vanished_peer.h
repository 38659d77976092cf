// until_peer_vanished: notices a peer that vanished without closing its connection (its network
// cut, its power gone), for the connection's owner to close it.
//
// The socket's own options (tune_peer_socket) should end such a connection within
// give_up_after(keep_alive) of the peer's last word, but on Linux they do not always:
//   - the user timeout counts from the first data left unacknowledged, not from the last word
//     heard, so data written to a device some time after it vanished is given up that much later;
//   - an ICMP "host unreachable", which the local stack makes itself once the vanished device
//     stops answering ARP, moves the retransmission timer a backed-off timeout ahead without
//     regard to the user timeout: the connection ran on for twenty seconds past its minute.
// So the owner also watches the connection itself: a peer silent for the whole span while the
// system waits for its answer is gone.
#ifndef VQ_CORE_SECURE_VANISHED_PEER_H_
#define VQ_CORE_SECURE_VANISHED_PEER_H_

#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>

#include "core/secure/keep_alive.h"
#include "core/secure/peer_socket.h"
#include "core/secure/secure_channel.h"

namespace vq::secure {

// A peer silent past the limit while the system asks it nothing yet (nothing sent since, or the
// first retransmission still to come) is looked at again this often: data written to a vanished
// device then counts as unanswered at most this long after its first retransmission.
inline constexpr std::chrono::milliseconds kLookAgain{1'000};

// How long to wait before looking at the peer's silence again, given `silence` now and the
// span `limit`; none when the peer has vanished: silent for `limit` or longer, unanswered.
// Without a silence to look at (a closed socket), the next look is `limit` later.
std::optional<std::chrono::milliseconds> next_look(const std::optional<PeerSilence>& silence,
                                                   std::chrono::milliseconds limit);

// Completes once the peer of `reader`'s connection has vanished (next_look), the span being
// give_up_after(keep_alive); never for a peer that answers. Looks at the socket only when the
// span may have passed: a sound idle connection answers each keep-alive probe, so it is looked
// at about once per `idle`. Cancel it to stop watching.
// `reader` must outlive the returned awaitable; the caller may read from it meanwhile.
asio::awaitable<void> until_peer_vanished(const SecureReader& reader, KeepAlive keep_alive);

}  // namespace vq::secure

#endif  // VQ_CORE_SECURE_VANISHED_PEER_H_
