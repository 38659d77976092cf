/*
 * Tests RemoteSender across threads. A collector coroutine drains the channel on the io thread
 * until recv() yields nullopt, while a producer thread sends through its own copy. Dropping the
 * last copy closes the channel, which ends collect() and lets io.run() return. A second test
 * checks that send() turns false after a delivery finds no receiver.
 */
#include "core/async/remote_sender.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "core/async/test_support.h"

namespace vq::async {
namespace {

using testing::settle;
using testing::start;

asio::awaitable<std::vector<int>> collect(UnboundedChannel<int>::Receiver rx) {
  std::vector<int> got;
  while (std::optional<int> item = co_await rx.recv()) got.push_back(*item);
  co_return got;
}

TEST(RemoteSender, ItemsFromAnotherThreadArriveInOrderAndTheLastCopyCloses) {
  asio::io_context io;
  auto [tx, rx] = UnboundedChannel<int>::create();
  auto got = start(io, collect(std::move(rx)));
  std::optional<RemoteSender<int>> remote(std::in_place, io.get_executor(), std::move(tx));
  std::thread producer([sender = *remote] {
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(sender.send(int(i)));
  });
  remote.reset();  // the producer's copy is now the last one
  io.run();        // ends once the channel has closed
  producer.join();

  ASSERT_TRUE(got->value);
  ASSERT_EQ(got->value->size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ((*got->value)[i], i);
}

TEST(RemoteSender, SendFailsOnceADeliveryFoundTheReceiverGone) {
  asio::io_context io;
  auto [tx, rx] = UnboundedChannel<int>::create();
  RemoteSender<int> remote(io.get_executor(), std::move(tx));
  // Replacing rx with an empty Receiver drops the receiving end before anything is sent.
  rx = UnboundedChannel<int>::Receiver();
  EXPECT_TRUE(remote.send(1));  // handed over; its delivery then finds nobody
  settle(io);
  EXPECT_FALSE(remote.send(2));
}

}  // namespace
}  // namespace vq::async
