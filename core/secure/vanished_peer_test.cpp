/*
 * Tests the vanished-peer rule on a table of silences, then checks peer_silence on real connected
 * sockets and on a secure reader, first open and then closed.
 */
#include "core/secure/vanished_peer.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "core/secure/test_peers.h"

namespace vq::secure {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(NextLook, GivesUpOnlyOnAPeerSilentForTheWholeSpanWhileTheSystemWaitsForIt) {
  struct Case {
    std::string name;
    std::optional<PeerSilence> silence;
    std::optional<milliseconds> next;  // none: vanished
  };
  // The span is the default keep-alive's give-up time, and the cases are built relative to it, so
  // they hold whatever its value.
  const milliseconds span = give_up_after(KeepAlive{});
  // The cases cover each branch of next_look. With no silence the wait is the full span. A silence
  // shorter than the span waits the rest of it. A silence at or past the span with data unanswered
  // means vanished. A silence past the span with nothing asked waits kLookAgain.
  const Case cases[] = {
      {"no socket to look at", std::nullopt, span},
      {"just heard", PeerSilence{0ms, false}, span},
      {"heard a while ago, data resent since", PeerSilence{20s, true}, span - 20s},
      {"silent just short of the span, data resent", PeerSilence{span - 1ms, true}, 1ms},
      {"silent for the span, data resent", PeerSilence{span, true}, std::nullopt},
      {"silent beyond the span, probes unanswered", PeerSilence{span + 15s, true}, std::nullopt},
      // Nothing was sent that it could answer: a data write may still come, and is then
      // noticed at its first retransmission.
      {"silent for the span, asked nothing", PeerSilence{span, false}, kLookAgain},
      {"silent for long, asked nothing", PeerSilence{span * 10, false}, kLookAgain},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE names the failing case in the expectation below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_look(c.silence, span), c.next);
  }
}

TEST(PeerSilence, OfASoundConnectionIsAnsweredAndOfAClosedOneUnknown) {
  asio::io_context io;
  auto [dialled, accepted] = testing::connected_sockets(io);
  const std::uint8_t byte = 1;
  // Sending one byte and reading it on the other side makes the connection exchange data before
  // its silence is looked at.
  ASSERT_EQ(asio::write(dialled, asio::buffer(&byte, 1)), 1u);
  std::uint8_t got = 0;
  ASSERT_EQ(asio::read(accepted, asio::buffer(&got, 1)), 1u);
  // The byte was acknowledged the moment it arrived: nothing waits for the accepting side.
  std::optional<PeerSilence> silence = peer_silence(dialled);
  ASSERT_TRUE(silence);
  EXPECT_FALSE(silence->unanswered);
  EXPECT_LT(silence->silent, give_up_after(KeepAlive{}));

  // After close there is no socket to ask, so peer_silence gives none, which next_look answers
  // with the full span.
  dialled.close();
  EXPECT_FALSE(peer_silence(dialled).has_value());
}

TEST(PeerSilence, OfAReaderIsItsSocketsUntilItClosesTheConnection) {
  asio::io_context io;
  auto [ours, theirs] = testing::secure_pair(io, testing::connected_sockets(io),
                                             testing::key_pair(1), testing::key_pair(2));
  std::optional<PeerSilence> silence = ours.reader.peer_silence();
  ASSERT_TRUE(silence);
  EXPECT_FALSE(silence->unanswered);

  // Closing through the reader makes its silence unknown too.
  ours.reader.close_connection();
  EXPECT_FALSE(ours.reader.peer_silence().has_value());
}

}  // namespace
}  // namespace vq::secure
