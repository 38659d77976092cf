// Node: the running engine of one device, as far as devices and connections go.
//
// A Node is made complete by Node::start and shared, by std::shared_ptr, with every engine
// task and with the wings built around it (transfers, the browser upload session), which
// hold it rather than the other way round; the engine brings it to rest with stop() and
// release(), and the object itself lives on while anything holds it. It holds the start
// options, the device identity, the settings store, the device tables and the event
// broadcast through which every change reaches the attached clients.
//
// Concurrency: every engine task runs on the node's executor, one thread; blocking file work
// runs on its blocking pool. Each table sits behind its own plain mutex (Guarded), held only
// for steps that never suspend and taken one after another. The few nestings the engine
// relies on, always in this order: `discovery.handles` then `store` (re-announcing after a
// settings change); `store` then `sessions` (the manual dialler's already-connected test);
// `store` then the chat history's append mutex. Publishing on `events` may happen with a
// table mutex held. The flags are atomic and set by exchange, so concurrent callers start at
// most one debounce task each.
#ifndef VQ_CORE_NODE_NODE_H_
#define VQ_CORE_NODE_NODE_H_

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/api/event.h"
#include "core/async/broadcast.h"
#include "core/async/cancel_token.h"
#include "core/async/notify.h"
#include "core/async/one_shot.h"
#include "core/async/spawn.h"
#include "core/async/unbounded_channel.h"
#include "core/base/result.h"
#include "core/node/discovery.h"
#include "core/node/greeting_refusals.h"
#include "core/node/guarded.h"
#include "core/node/new_id_rate.h"
#include "core/node/slots.h"
#include "core/node/tuning.h"
#include "core/platform/fd.h"
#include "core/secure/secure_channel.h"
#include "core/storage/chat_log.h"
#include "core/storage/identity.h"
#include "core/storage/store.h"
#include "core/wire/connection_kind.h"
#include "core/wire/device_kind.h"
#include "core/wire/frame.h"
#include "core/wire/hello.h"

namespace vq::node {

// What the engine publishes to every attached client: the api's Event itself, so that the
// service writes it without conversion.
using NodeEvent = api::Event;

// The broadcast keeps this many events for receivers that have not read them yet.
inline constexpr std::size_t kEventCapacity = 1024;
// The lists of devices online not yet read by every receiver, at most: one receiver that falls
// further behind is told it lagged, and takes any device as online.
inline constexpr std::size_t kListedOnlineCapacity = 64;
// Devices whose message ids are remembered for duplicate suppression keep this many each.
inline constexpr std::size_t kRecentMessageIds = 512;
// Accepted connections that have not finished their greeting, at most, in all and from one
// address. A connection beyond the bound of its address is closed at once; one beyond the bound
// in all takes the place of the connection that has got least far, the oldest of the address
// holding the most (accept.h). A sound device greets within a few round trips, and dials a
// device at most a few times at once. Only one greeting of each address is spared, kept from
// giving way to other addresses for as long as it lives, so the bound in all is more than a /24 has
// addresses (256) with the 64 that sufficed before beside them: a host must hold more addresses
// than a /24 to shield every slot and keep a device out. Each greeting is a descriptor and a
// handshake's state.
inline constexpr std::size_t kMaxGreetings = 320;
inline constexpr std::size_t kMaxGreetingsPerAddress = 8;
// Greeting slots that an address made to cool (tuning.greeting_cooling) may not take: the
// room a real device finds while hosts churning from many addresses fill the rest.
inline constexpr std::size_t kGreetingReserve = 16;
// Addresses cooling at once, at most; beyond it the one whose wait ends first is let go. A /20
// of addresses, far more than one host on a LAN holds.
inline constexpr std::size_t kMaxCoolingAddresses = 4096;
// Accepted connections open at once from one address, whatever each is doing (greeting, a chat
// session, given up and closing, a transfer); a connection beyond it is closed at once. The
// tables bound what they list, this what is open: each connection is a descriptor and the
// buffers of its frames. A sound device holds one session, a second while a redial replaces
// it, and a connection for each of its three sends at a time, each perhaps beside the
// interrupted one it retries; four devices sharing one address, greeting on top, stay well
// inside it.
inline constexpr std::size_t kMaxConnectionsPerAddress = 32;
// Chat sessions of devices that are not saved (standing.h), at most, in all and per address; a
// new one beyond either bound makes the oldest such session (of that address) go. A sound host
// runs one device, a few when users share it, and a hundred new devices online at once is more
// than a LAN holds; each session is a descriptor, and the user's own devices must find theirs.
inline constexpr std::size_t kMaxNewDeviceSessions = 128;
inline constexpr std::size_t kMaxNewDeviceSessionsPerAddress = 4;
// Descriptors kept from what new devices may hold: the service link's clients, the files of
// transfers, the listeners, discovery's sockets and the sessions of the user's own devices.
inline constexpr std::uint64_t kReservedDescriptors = 256;
// New devices (standing.h), at most, in all and at one address (admission.h). A sound host runs
// one device, a few when users share it or an app was reinstalled; a LAN holds far fewer new
// devices than this in a day.
inline constexpr std::size_t kMaxNewDevices = 256;
inline constexpr std::size_t kMaxNewDevicesPerAddress = 16;
// What they make the engine store, at most: their records, history files and everyone lines
// in all, one device's history and everyone lines, and the everyone lines of one run. Half of
// the 64 MiB that new devices may make the engine store; the partial records of their transfers
// have the other half. 2 MiB is some ten thousand messages of a conversation nobody answered.
inline constexpr std::uint64_t kNewDeviceBytes = 32ULL * 1024 * 1024;
inline constexpr std::uint64_t kNewDeviceBytesEach = 2ULL * 1024 * 1024;
inline constexpr std::uint64_t kNewDeviceEveryoneBytes = 8ULL * 1024 * 1024;
// The other half: what the resume records of their partial downloads take on disk, at most
// (partial_quota.h), one address's half of it. The records of saved devices do not count: they
// never make room for others'.
inline constexpr std::uint64_t kNewDevicePartialBytes = 32ULL * 1024 * 1024;
// Devices known only by sightings, at most. A real device greets within moments of being
// sighted; what stays a sighting is out of reach or forged.
inline constexpr std::size_t kMaxSightings = 128;
// Ids of devices that are not saved that are dialled, at most, per address within
// tuning.new_id_dial_window, not counting those whose sessions there have ended; addresses
// counted at once. A sound host runs one device, two or three when several users share it; a
// forged beacon names a fresh id each time it is sent.
inline constexpr std::size_t kNewIdsPerAddress = 3;
inline constexpr std::size_t kMaxNewIdDialAddresses = 1024;

// The bounds on new devices (admission.h). Tests lower them.
struct NewDeviceBounds {
  std::size_t count = kMaxNewDevices;
  std::size_t count_per_address = kMaxNewDevicesPerAddress;
  std::uint64_t bytes = kNewDeviceBytes;  // one address's new devices: half of it
  std::uint64_t bytes_each = kNewDeviceBytesEach;
  std::uint64_t everyone_bytes = kNewDeviceEveryoneBytes;
  std::uint64_t partial_bytes = kNewDevicePartialBytes;  // one address's: half of it
};

// What a client passes to Node::start.
struct NodeOptions {
  std::optional<std::filesystem::path> data_dir;  // absent: platform::default_data_dir()
  // The display name for a first start, when no "config.json" exists yet.
  std::optional<std::string> initial_name;
  std::string os_name;  // the operating-system word announced to peers: "linux"
  wire::DeviceKind device_kind = wire::DeviceKind::kComputer;
  bool beacon = true;            // open the UDP beacon socket and run the beacon task
  bool beacon_broadcast = true;  // the beacon also goes to each interface's broadcast address
  bool mdns = true;              // run the mDNS responder: register and browse
  bool listen = true;            // accept TCP peer connections
  bool lock = true;              // take the single-instance lock "vq.lock"
  bool persist = true;           // write settings and remembered state to disk
  Tuning tuning;                 // tests shorten it; the program never does
  // Sessions of new devices, at most, in all (lowered by Node::start to what the
  // descriptor limit leaves, new_device_session_bound, in the node's own options) and per
  // address. Tests lower them.
  std::size_t max_new_device_sessions = kMaxNewDeviceSessions;
  std::size_t max_new_device_sessions_per_address = kMaxNewDeviceSessionsPerAddress;
  NewDeviceBounds new_devices;
};

// How many sessions of new devices may be open at once, of `wanted`, when the process may
// open `descriptors`: what is left once kReservedDescriptors and every greeting slot are set
// aside, and at least one.
std::size_t new_device_session_bound(std::size_t wanted, std::uint64_t descriptors);

// The rules of the greeting slots, from `tuning` (slots.h ChurnRules).
ChurnRules greeting_churn(const Tuning& tuning);

class Node;

// How an accepted transfer connection is handed up (NodeHooks::serve_transfer).
using ServeTransfer = std::function<asio::awaitable<void>(
    std::shared_ptr<Node>, secure::SecureChannel, wire::Hello, Slot)>;

// What the node must call upwards while it starts and runs, since the parts above it are
// made after it. Each may be empty: a node without them still chats, and closes transfer
// connections after their welcome. Discovery and the transfers' restore are started by the
// engine itself, once the node is up.
struct NodeHooks {
  // Called once the node is built, before any start-up notice is published and before any of
  // its tasks runs: the place to subscribe to `events` from the very start.
  std::function<void(Node&)> on_built;

  // Serves one accepted connection of kind transfer after its welcome: receives the offer
  // and the files. The channel, the caller's greeting and the connection's slot in
  // `greetings` are the task's; it gives the slot back once the offer is in hand. Absent: the
  // connection is closed after the welcome. Kept by the accept loop.
  ServeTransfer serve_transfer;
};

// Where a device was last reported by discovery.
struct Discovered {
  // The last beacon sighting (monotonic); absent until a beacon from the device arrives.
  std::optional<std::chrono::steady_clock::time_point> seen_at;
  asio::ip::address addr;  // the last sighting of either kind
  std::uint16_t port = 0;  // the announced TCP port of the last sighting
  bool via_mdns = false;   // the device's mDNS record is present
};

// One live chat connection of a device.
struct Session {
  // Who dialled this connection: our own id when we did, the peer's when we accepted it. When
  // both devices dial each other, both keep the connection whose dialler's id sorts first.
  std::string dialer_id;
  // Whatever is queued here is sent in order by the session's writer task.
  async::UnboundedChannel<wire::Frame>::Sender outgoing;
  // Tells this session from a later one of the same device.
  std::uint64_t serial = 0;
  // The other device's address on this connection: where it has proved to be.
  asio::ip::address address;
  // Fired when this side gives the connection up (give_up_session): from then on nothing the
  // device sends on it is handled, and the session's reader closes it.
  async::CancelToken given_up;
};

// Where and when a device last greeted us, on a connection of either kind.
struct Greeting {
  asio::ip::address addr;
  std::chrono::steady_clock::time_point at;
};

// What a new device makes the engine store (new_devices.h).
struct NewDeviceBytes {
  std::uint64_t history = 0;   // the size of its history file
  std::uint64_t everyone = 0;  // the everyone lines it wrote in this run
};

// The account of the devices that are not saved (new_devices.h).
struct NewDeviceTable {
  std::unordered_map<std::string, NewDeviceBytes> stored;  // every new device, by id
  std::deque<std::string> sightings;  // the ids known only by sightings, first sighted first
  std::uint64_t everyone_bytes = 0;   // everyone lines new devices wrote in this run
};

// The live chat sessions, one per device, and what tells them apart and announces them.
struct Sessions {
  Guarded<std::unordered_map<std::string, Session>> table;  // protected by its mutex
  std::atomic<std::uint64_t> next_serial{1};                // atomic
  // The ids of the devices online, each time the device list is published (peers.h): the
  // one seam through which a wait for a device learns it is online, without reading client
  // events. The executor's thread only.
  async::Broadcast<std::vector<std::string>> listed_online{kListedOnlineCapacity};
};

// What the node knows of discovery: where it last saw each device, and its hold on a running
// discovery (attach_discovery). Each table has its own mutex; `handles`' is taken before the
// store's (re-announcing new names), never the other way round.
struct NodeDiscovery {
  Guarded<std::unordered_map<std::string, Discovered>> discovered;
  Guarded<std::optional<DiscoveryHandles>> handles;
};

// What the node knows of its dials under way and to come. Each table has its own mutex.
struct Dialling {
  // Device ids, or address texts for dials without an expected device, with a dial under way.
  Guarded<std::unordered_set<std::string>> connecting;
  // Per device, the reconnects tried since its session was last up (reconnect.h).
  Guarded<std::unordered_map<std::string, std::uint64_t>> reconnect_attempts;
  async::Notify now;  // wakes the manual dialler; kept when nobody waits. The executor's thread.
};

// What the node keeps of the messages exchanged with each device, so that none is recorded
// twice or lost with a session. Each table has its own mutex.
struct ChatDelivery {
  // Per device, the last kRecentMessageIds message ids received from it, oldest first.
  Guarded<std::unordered_map<std::string, std::deque<std::string>>> recent_ids;
  // Per device, the messages sent to it that it has not acknowledged yet, oldest first
  // (unacknowledged.h).
  Guarded<std::unordered_map<std::string, std::deque<wire::Frame::Msg>>> unacknowledged;
};

// The devices that are not saved (new_devices.h). Each table has its own mutex.
struct NewDevices {
  Guarded<NewDeviceTable> table;
  // Transfers under way, by the device they are from (TransferUnderWay).
  Guarded<std::unordered_map<std::string, std::size_t>> under_way;
  Guarded<NewIdRate> dials;  // the ids of such devices dialled, by the address dialled
  // When the user was last told that a device was turned away for want of room
  // (tell_turned_away, admission.h); empty until then.
  Guarded<std::optional<std::chrono::steady_clock::time_point>> turned_away_told;
};

// The debounced tasks scheduled and not yet run. Set by exchange, so concurrent callers
// start at most one task each.
struct DebouncePending {
  std::atomic<bool> peers_event{false};  // peers.h
  std::atomic<bool> state_save{false};   // state_save.h
};

class Node : public std::enable_shared_from_this<Node> {
 public:
  // Starts an engine: raises the soft limit on open descriptors to the hard one, prepares the
  // data directory, takes the lock and the identity, opens the settings store, binds the TCP
  // listener (falling back to any free port when the configured one is busy, with the notice "TCP
  // port {} is busy; using {} instead."), builds the node and spawns its long-running tasks,
  // which begin once the caller next waits. Discovery is the caller's to start (open_discovery).
  //
  // Fails, after closing the lock again when it was taken, with:
  // - kind kAlreadyRunning "Parcelwick is already running" when another engine holds the
  //   data directory's lock;
  // - the error of creating the data directory or its "chats" and "outbox" folders, of the
  //   identity ("corrupt identity file: {}", ...), of opening the settings store, or of
  //   binding the listener (the second bind's).
  //
  // REQUIRES: called on `executor`'s thread; `blocking` outlives every task of the node, and
  // is joined before the executor's io_context is destroyed.
  static Result<std::shared_ptr<Node>> start(asio::any_io_executor executor,
                                             asio::thread_pool& blocking, NodeOptions options,
                                             NodeHooks hooks = {});

  // The node's first step of the engine's shutdown: cancels `shutdown_token` (the node's
  // loops end at their next wait, and so do the tasks of the wings whose tokens are its
  // children), says bye to every session and stops discovery, waiting at most
  // beacon_stop_limit for the beacon's goodbye. Cannot fail; running it again finds nothing
  // more to do.
  asio::awaitable<void> stop();

  // The node's last step of the engine's shutdown, once nothing writes into the data
  // directory or the download folder any more: saves the remembered state at once (when
  // persisting) and releases the lock, so another engine may own the data directory. Cannot
  // fail; a failed save is published as "Could not save state: {}". Running it again repeats
  // the save.
  void release();

  // Made by start only; public for std::make_shared.
  struct Parts;
  explicit Node(Parts parts);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Set at start and never changed.
  const asio::any_io_executor executor;
  asio::thread_pool& blocking;
  const NodeOptions options;
  const storage::Identity identity;
  // The identity's key pair as handshakes take it: a second copy of the private key, wiped
  // like the first when the node goes.
  const crypto::KeyPair keys;
  const std::filesystem::path data_dir;
  const std::uint16_t tcp_port;  // the listener's port; 0 when the node does not listen

  // State below: each Guarded table is protected by its own mutex (Guarded::lock); the
  // records group tables that each keep their own. What is neither is reached from the
  // executor's thread only, or is atomic, as its line says.

  Guarded<storage::Store> store;  // settings and remembered state; protected by its mutex
  storage::ChatLog chat_log;      // protected by its own append mutex, the innermost lock
  async::Broadcast<NodeEvent> events{kEventCapacity};  // the executor's thread only

  NodeDiscovery discovery;  // each table protected by its own mutex
  Sessions sessions;        // the table protected by its mutex
  // The last greeting of each device in this run, kept for kMaxGreetingsKept devices
  // (peer_updates.h). Protected by its mutex.
  Guarded<std::unordered_map<std::string, Greeting>> last_greetings;
  Dialling dialling;  // each table protected by its own mutex
  // Fires at shutdown; the node's loops end at their next wait. Thread-safe.
  const async::CancelToken shutdown_token;
  ChatDelivery delivery;   // each table protected by its own mutex
  NewDevices new_devices;  // each table protected by its own mutex
  // Accepted connections still greeting, by the caller's address, with the rules that make
  // churn cost the churner (greeting_churn). Protected by its own mutex.
  Slots greetings;
  // Greetings turned away because every slot is held, not yet told (greeting_refusals.h).
  Guarded<GreetingRefusals> greeting_refusals;
  // Accepted connections still open, by the caller's address. Bounded per address only: who
  // calls is not known before the handshake, and a bound in all that hosts with many addresses
  // filled would refuse the user's own devices too. Protected by its own mutex.
  Slots connections{std::numeric_limits<std::size_t>::max(), {kMaxConnectionsPerAddress}};
  DebouncePending pending;  // atomic flags

 private:
  // The held "vq.lock", while the node runs. Protected by its mutex.
  Guarded<platform::Fd> lock_file_;
};

// What start gathers before the node is built.
struct Node::Parts {
  asio::any_io_executor executor;
  asio::thread_pool* blocking = nullptr;
  NodeOptions options;
  storage::Identity identity;
  std::filesystem::path data_dir;
  std::uint16_t tcp_port = 0;
  storage::Store store;
  std::filesystem::path chats_dir;
  platform::Fd lock_file;
};

// What discovery starts from, for `node`: this device's announcement, the configured beacon
// targets that parse as socket addresses and the beacon port, and the sending end of the
// channel of the device-update loop, which this spawns. A node whose discovery is never
// opened runs no such loop. REQUIRES: the node's executor; called once, right after start.
DiscoveryStart open_discovery(const std::shared_ptr<Node>& node);

// Keeps the handles of the discovery started for `node`, so that new names are announced
// through it and the node's stop() withdraws it; handles of nothing running are dropped.
void attach_discovery(Node& node, DiscoveryHandles handles);

// Publishes the notice `text` as a log event. Background failures reach the user this way
// instead of failing a request.
void log_notice(Node& node, std::string text);

// This device's own description, from the settings of this moment. Takes the store lock.
Announcement build_announcement(Node& node);

// The greeting of a connection of `kind`: protocol 2 and the announcement's names, system,
// kind, version and port. Takes the store lock.
wire::Hello make_hello(Node& node, wire::ConnectionKind kind);

// A copy of the current settings, taken under the store lock.
storage::Config config_snapshot(Node& node);

// Spawns `task` on the node's executor; `name` says which task failed in the log line when
// something escapes it.
void spawn_task(Node& node, std::string name, asio::awaitable<void> task);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_NODE_H_
