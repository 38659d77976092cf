/*
 * Keeps a bounded deque of sent messages per device, under the node's unacknowledged lock. Sending
 * appends to it, an acknowledgement removes one entry by mid, and a new session queues again
 * whatever is still left.
 */
#include "core/node/unacknowledged.h"

#include <algorithm>
#include <utility>

namespace vq::node {

using wire::Frame;

void await_acknowledgement(Node& node, const std::string& peer_id, Frame::Msg msg) {
  auto kept = node.delivery.unacknowledged.lock();
  std::deque<Frame::Msg>& messages = (*kept)[peer_id];
  messages.push_back(std::move(msg));
  // Messages arrive one at a time, so a single pop holds the deque at kRecentMessageIds, dropping
  // the oldest.
  if (messages.size() > kRecentMessageIds) messages.pop_front();
}

void note_acknowledgement(Node& node, const std::string& peer_id, const std::string& mid) {
  auto kept = node.delivery.unacknowledged.lock();
  auto it = kept->find(peer_id);
  if (it == kept->end()) return;
  std::deque<Frame::Msg>& messages = it->second;
  auto acknowledged = std::find_if(messages.begin(), messages.end(),
                                   [&](const Frame::Msg& m) { return m.mid == mid; });
  if (acknowledged != messages.end()) messages.erase(acknowledged);
  // An emptied deque is erased, so the table holds only devices that still have something pending.
  if (messages.empty()) kept->erase(it);
}

void resend_unacknowledged(Node& node, const std::string& peer_id,
                           const async::UnboundedChannel<Frame>::Sender& outgoing) {
  auto kept = node.delivery.unacknowledged.lock();
  auto it = kept->find(peer_id);
  if (it == kept->end()) return;
  // Each message is copied into a Frame, and the deque is left as it is.
  for (const Frame::Msg& m : it->second) outgoing.send(Frame{m});
}

}  // namespace vq::node
