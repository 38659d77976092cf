// RemoteSender<T>: how a thread other than the io_context's (the terminal input thread, the
// mDNS thread) hands items to a task, through that task's UnboundedChannel.
//
//   auto [tx, rx] = UnboundedChannel<Key>::create();             // io thread
//   RemoteSender<Key> keys(io.get_executor(), std::move(tx));    // io thread
//   std::thread input([keys] { while (...) keys.send(read_key()); });
//
// Each send posts the item to the io_context, which queues it on the channel there, so the
// channel itself stays single-threaded. Items from one thread arrive in the order sent.
//
// Threads: made on the io_context's thread; then copied, used and destroyed on any thread.
// REQUIRES: the io_context outlives every copy and every item in flight (join the other
// threads before destroying it).
#ifndef VQ_CORE_ASYNC_REMOTE_SENDER_H_
#define VQ_CORE_ASYNC_REMOTE_SENDER_H_

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <memory>
#include <utility>

#include "core/async/unbounded_channel.h"

namespace vq::async {

template <class T>
class RemoteSender {
 public:
  // Delivers into `sender`'s channel on `ex`, the channel's io_context. The io thread only.
  RemoteSender(asio::any_io_executor ex, typename UnboundedChannel<T>::Sender sender)
      : link_(std::make_shared<Link>(std::move(ex), std::move(sender))) {}

  // Hands `item` over and returns true. Returns false once a delivery on the io thread has
  // found the receiver gone; items handed over shortly before that are dropped there.
  bool send(T item) const {
    if (link_->receiver_gone.load()) return false;
    asio::post(link_->ex, [link = link_, item = std::move(item)]() mutable {
      if (!link->sender.send(std::move(item))) link->receiver_gone = true;
    });
    return true;
  }

 private:
  struct Link {
    Link(asio::any_io_executor e, typename UnboundedChannel<T>::Sender s)
        : ex(std::move(e)), sender(std::move(s)) {}
    // The last copy may die on any thread; the channel's sender count is the io thread's, so
    // the sender itself is dropped there.
    ~Link() {
      asio::post(ex, [dropped = std::move(sender)] {});
    }

    asio::any_io_executor ex;
    typename UnboundedChannel<T>::Sender sender;  // used on the io thread only
    std::atomic<bool> receiver_gone = false;
  };

  std::shared_ptr<Link> link_;
};

}  // namespace vq::async

#endif  // VQ_CORE_ASYNC_REMOTE_SENDER_H_
