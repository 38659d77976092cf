// SecureChannel: a peer connection after its handshake, split into a receiving half and a
// sending half that carry transport messages (see transport_message.h).
//
// Each half is owned by one task at a time and may be moved to another task; the two halves
// may be used at the same time, since they share nothing but the socket, on which one reads
// and the other writes. All operations run on the socket's executor (the engine's single
// thread). The connection closes when both halves are gone.
//
// After any error from a half, the two ends' message counters may no longer agree (a message
// may be half written, or read and refused): the caller ends the connection.
#ifndef VQ_CORE_SECURE_SECURE_CHANNEL_H_
#define VQ_CORE_SECURE_SECURE_CHANNEL_H_

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/async/one_shot.h"
#include "core/base/result.h"
#include "core/noise/cipher_state.h"
#include "core/secure/message_decoder.h"
#include "core/secure/message_encoder.h"
#include "core/secure/peer_socket.h"
#include "core/secure/transport_message.h"
#include "core/wire/frame.h"

namespace vq::secure {

// How a send ends. kWhole: once every byte of it is written. kBehind: once its last batch is
// sealed and its write started; the write goes on behind the caller, and the writer's next
// call waits for it first (and fails if it failed).
enum class Write : std::uint8_t { kWhole, kBehind };

// The receiving half. Move-only.
class SecureReader {
 public:
  // REQUIRES: `socket` is open; `receive` is the handshake's CipherState for this direction.
  SecureReader(std::shared_ptr<asio::ip::tcp::socket> socket, noise::CipherState receive);

  // The next item from the peer: a whole frame, or one file-data piece (its bytes valid until
  // the next call on this reader); nothing when the peer closed its direction between
  // messages. Fails with the decoder's errors ("noise: {}", "empty message", "unknown message
  // type {}", "frame too large", "bad frame: {}"), "early eof" (kUnexpectedEof) when the
  // stream ends inside a message or a frame, or the socket's error. No time limit of its own:
  // a caller that needs one races this against a timer, and gives the connection up when the
  // timer wins (an item read meanwhile would be lost with the race).
  // The reader must outlive the returned awaitable.
  asio::awaitable<Result<std::optional<Incoming>>> recv_message();

  // As recv_message, for a caller that expects frames only: a file-data piece fails with
  // "unexpected file data" (kInvalidData).
  asio::awaitable<Result<std::optional<wire::Frame>>> recv_frame();

  // As recv_message, but only from what was already read: nothing when the next item needs
  // more input, which a recv_message then reads. No waiting, so a caller that races each
  // receive against its cancel can skip the race for items at hand.
  Result<std::optional<Incoming>> take_buffered();

  // Completes once recv_message has something to work on: the socket is readable (bytes, its
  // end, or an error to report). It takes nothing, so it may lose a race with anything: a
  // caller that must also watch something else races this, then calls recv_message, instead of
  // racing recv_message (which would lose the item it read). Call it when take_buffered() gave
  // nothing.
  // The reader must outlive the returned awaitable.
  asio::awaitable<void> wait_readable();

  // From now on the reader reads into its large input buffer, so that a fast stream of file
  // data costs one system call per two megabytes rather than per two messages.
  void use_large_input();

  // The largest frame the reader takes from now on, for the phase the connection is in: a peer
  // still greeting gets kMaxGreetingJson, and with it an input buffer of a few KiB; a frame
  // beyond the limit fails the next receive with "frame too large" (MessageDecoder).
  // REQUIRES: 0 < limit <= MAX_JSON_MESSAGE.
  void set_frame_limit(std::size_t limit);

  // From now on the frames the reader collects hold their bytes of `share` while they arrive
  // (MessageDecoder::set_frame_budget): a frame the budget cannot cover fails the receive with
  // "frame budget spent". An unbounded share: no budget. For a phase in which any caller may
  // send a large frame, so that many callers together hold no more than the budget.
  void set_frame_budget(BudgetShare share);

  // What the system knows of the peer's silence on this connection (peer_silence); none once
  // the connection is closed.
  std::optional<PeerSilence> peer_silence() const;

  // Closes the whole connection at once, as SecureWriter::close_connection does: the writer's
  // send under way, and every later one, fails. For a connection this side has given up on,
  // whose writer may be waiting on a peer that does not read. Errors are ignored.
  void close_connection();

 private:
  friend struct SecureChannel;
  std::shared_ptr<asio::ip::tcp::socket> socket_;  // shared with the writer
  MessageDecoder decoder_;
};

// The sending half. Move-only. Dropping it without shutdown() shuts the sending direction
// down, so the peer sees the end of the stream as soon as the writer is gone.
//
// Messages are sealed into a batch and written with as few system calls as the socket takes.
// A caller that sends many small things at once queues them (queue_frame, queue_data) and
// writes them with one flush(); every send_* call writes what was queued before it too.
// A caller streaming file data may have its batches written behind it (Write::kBehind): such
// a call returns once its batch is sealed and its write started, the caller seals the next
// batch while the socket takes this one, and the next call waits for that write before it
// writes anything. On a fast link the kernel's copy of a batch costs a third of its sealing;
// handed to a pool (write_behind_on), it runs on another core beside the sealing.
class SecureWriter {
 public:
  // REQUIRES: `socket` is open; `send` is the handshake's CipherState for this direction.
  SecureWriter(std::shared_ptr<asio::ip::tcp::socket> socket, noise::CipherState send);
  ~SecureWriter();
  SecureWriter(SecureWriter&& other) noexcept = default;
  SecureWriter& operator=(SecureWriter&& other) noexcept;

  // Sends `frame` as compact JSON in as many messages as it needs, all of them before any
  // other message of this writer. Fails with "frame too large" (kInvalidData) before sending
  // anything when the JSON text exceeds MAX_JSON_MESSAGE; otherwise with "noise: {}" or the
  // socket's error, after which the writer refuses every further send.
  // The writer and `frame` must outlive the returned awaitable.
  asio::awaitable<Status> send_frame(const wire::Frame& frame);

  // Sends `bytes` of file data as FileData messages of at most MAX_PIECE bytes, coalescing
  // them into few socket writes; no bytes send nothing. Fails as send_frame does. With
  // kBehind, the last batch is written behind the caller: `bytes` are free to change once the
  // call returns either way, and a failure of that write fails the writer's next call.
  // The writer and `bytes` must outlive the returned awaitable.
  asio::awaitable<Status> send_data(std::span<const std::uint8_t> bytes, Write how = Write::kWhole);

  // Queues `frame` sealed behind what is already queued, to leave with the next flush or send;
  // never waits (the batch grows when it lacks room). Fails as send_frame does before anything
  // is sent; a refusal of the Noise layer leaves the writer refusing every further send.
  Status queue_frame(const wire::Frame& frame);

  // Queues `bytes` of file data as send_data would send them, laid out behind what is already
  // queued but sealed only by the next flush or send, which writes them: `bytes` must stay
  // valid and unchanged until that call returns. Never waits. Fails as queue_frame does.
  Status queue_data(std::span<const std::uint8_t> bytes);

  // Writes everything queued, sealing the queued file data first; with kBehind, behind the
  // caller as send_data does. With kWhole it returns once every byte queued or written behind
  // before it was written. Fails as send_frame does.
  // The writer must outlive the returned awaitable.
  asio::awaitable<Status> flush(Write how = Write::kWhole);

  // Seals the file data queued so far without writing it: its bytes are free once this
  // returns, and the next flush or send only writes. A caller that waits (wait_writable) before
  // it flushes seals first, so that the sealing still runs while the batch behind it is being
  // taken. Never waits.
  void seal_queued();

  // Completes once no batch of the writer is being written behind its caller, so that the
  // next flush or send starts its own write at once; at once when none is. Takes nothing and
  // changes nothing, so it may lose a race: a caller that must watch something else (the
  // peer's frames) while the peer is slow to take a batch races this, then flushes, rather than
  // racing the flush, which given up part-way leaves the writer broken.
  // The writer must outlive the returned awaitable.
  asio::awaitable<void> wait_writable();

  // Gives up the batch still being written behind the caller, if any, by closing the
  // connection (the reader's receives fail, and the writer refuses every further send): a peer
  // that stopped reading would otherwise hold that write, with its batch and the socket, for as
  // long as it keeps the connection open. Does nothing when no such write is under way.
  void abandon_write_behind();

  // Closes the whole connection at once: the reader's receive under way, and every later one,
  // fails, and the writer refuses every further send. For a peer that stopped reading, whose
  // pending writes would otherwise wait for good, and for a connection that must give way to
  // another. Errors are ignored.
  void close_connection();

  // Sends one message of type `type` carrying `piece` at once. Fails with "noise: message too
  // long" when the piece exceeds MAX_PIECE (nothing is sent), otherwise as send_frame does.
  // The writer and `piece` must outlive the returned awaitable.
  asio::awaitable<Status> write_transport_message(MessageType type,
                                                  std::span<const std::uint8_t> piece);

  // From now on each batch that the writer writes behind its caller is handed to the socket
  // from a thread of `pool`, as much of it as the socket takes at once, and the rest from the
  // socket's own thread: the pool's threads never wait for the peer.
  // REQUIRES: `pool` outlives every write behind that the writer starts from now on, and is
  // joined before the socket's io_context is destroyed.
  void write_behind_on(asio::thread_pool& pool);

  // Shuts the sending direction of the socket down after the last message, so the peer's
  // recv_message reports the end of the stream; sends nothing on the encrypted layer. A batch
  // still being written behind goes out whole first: its write shuts the direction down once
  // it ends. A socket that is no longer connected counts as shut down; other failures are
  // returned, and the callers here ignore them.
  Status shutdown();

 private:
  friend struct SecureChannel;
  // Seals `bytes` as JSON pieces (json) or file-data pieces and writes them, a batch at a time.
  asio::awaitable<Status> send_pieces(bool json, std::span<const std::uint8_t> bytes, Write how);
  // Seals what was laid out, then writes the batch after the one written behind, if any:
  // with kBehind, behind the caller too.
  asio::awaitable<Status> write_batch(Write how);
  // Waits for the batch written behind the caller, if any, and returns how its write ended.
  asio::awaitable<Status> written_behind();
  // Refuses a send on a writer that is broken or shut down.
  Status usable() const;

  std::shared_ptr<asio::ip::tcp::socket> socket_;  // shared with the reader; null once moved
  MessageEncoder encoder_;
  // The end of the write of the batch set aside last, while it is written behind the caller,
  // and whether that write shuts the sending direction down after it.
  std::optional<async::OneShot<Status>::Receiver> behind_;
  std::shared_ptr<bool> shut_down_behind_;
  // Where batches written behind are handed to the socket from, if not its own thread.
  asio::thread_pool* behind_pool_ = nullptr;
  // A send failed or was abandoned part-way: the stream may hold half a message, so nothing
  // more may follow it.
  bool broken_ = false;
  bool shut_down_ = false;
};

// The result of a completed handshake.
struct SecureChannel {
  SecureReader reader;
  SecureWriter writer;
  std::string peer_id;  // the peer's device id, from the static key it proved
  asio::ip::tcp::endpoint peer_addr;

  // Keeps `held` until the connection's socket is gone: until both halves, wherever they went,
  // and every write still under way behind them are gone. For a count of open connections,
  // which must not end before the descriptor does.
  // REQUIRES: neither half was moved from.
  void hold_while_open(std::shared_ptr<const void> held);
};

}  // namespace vq::secure

#endif  // VQ_CORE_SECURE_SECURE_CHANNEL_H_
