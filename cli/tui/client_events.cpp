/*
 * Applies each client event item to the App: engine events go through on_event to a handler per
 * kind, a Resynced item rebuilds state from its snapshot, and Disconnected sets the quit text.
 * on_entry may await a mark-read and on_resynced reloads the current history, so both are
 * coroutines; the other handlers change the App directly. handle_opening_events drains the queue
 * at start, gathering the log events into one NoticesOverlay.
 */
#include "cli/tui/client_events.h"

#include <algorithm>
#include <string>
#include <utility>

#include "cli/tui/actions.h"

namespace vq::tui {
namespace {

std::string_view state_word(api::TransferState state) {
  // The word table is indexed by the enum's underlying value, so it must list the words in the
  // enum's order.
  return api::kTransferStateWords[static_cast<std::size_t>(state)];
}

asio::awaitable<void> on_entry(App& app, storage::ChatEntry entry, Effects& effects) {
  // The id and the direction are copied before the entry may be moved into the history below.
  const std::string conv = entry.conv;
  const bool incoming = entry.dir == storage::Direction::kIn;
  if (auto it = app.conversations.find(conv); it != app.conversations.end()) {
    std::vector<storage::ChatEntry>& entries = it->second;
    // An entry with an empty mid never counts as known; the search runs from the newest entry
    // back.
    const bool known = !entry.mid.empty() &&
                       std::any_of(entries.rbegin(), entries.rend(),
                                   [&](const storage::ChatEntry& e) { return e.mid == entry.mid; });
    if (!known) entries.push_back(std::move(entry));
  }
  if (!incoming) co_return;
  if (conv == app.current) {
    // Named before it is awaited, as everything in this file: the g++ 12 co_await
    // workaround (CMakeLists.txt).
    api::Request request{api::Request::MarkRead{conv}};
    Result<api::Reply> ignored = co_await effects.request(std::move(request));
    static_cast<void>(ignored);
  } else {
    // operator[] creates the count at 0, so the first unread message makes it 1.
    ++app.unread[conv];
    effects.ring_bell();
  }
}

void on_delivered(App& app, const api::Event::Delivered& d) {
  auto it = app.conversations.find(d.conv);
  if (it == app.conversations.end()) return;
  for (storage::ChatEntry& e : it->second) {
    if (e.mid == d.mid) {
      e.delivered = true;
      return;
    }
  }
}

void on_transfer(App& app, api::TransferSnapshot t) {
  if (!api::is_final(t.state)) {
    // The key is copied so it does not read from t in the statement that moves t.
    const std::string tid = t.tid;
    app.transfers[tid] = std::move(t);
    return;
  }
  // A final transfer is erased whether or not it was tracked. Done ends silently; any other final
  // state sets a status of the label, the state's word and any error after a colon.
  app.transfers.erase(t.tid);
  if (t.state == api::TransferState::kDone) return;
  set_status(
      app, t.label + " — " + std::string(state_word(t.state)) + error_suffix(t.error).value_or(""));
}

void on_offer(App& app, api::PendingOffer offer, Effects& effects) {
  set_status(app, offer.peer_name + " wants to send " + offer.label + " — /accept or /decline");
  app.offers.push_back(std::move(offer));
  effects.ring_bell();
}

asio::awaitable<void> on_event(App& app, api::Event event, Effects& effects) {
  api::Event::Variant& v = event.value;
  if (auto* peers = std::get_if<api::Event::Peers>(&v)) {
    app.peers = std::move(peers->peers);
  } else if (auto* entry = std::get_if<api::Event::Entry>(&v)) {
    co_await on_entry(app, std::move(entry->entry), effects);
  } else if (auto* delivered = std::get_if<api::Event::Delivered>(&v)) {
    on_delivered(app, *delivered);
  } else if (auto* transfer = std::get_if<api::Event::Transfer>(&v)) {
    on_transfer(app, std::move(transfer->transfer));
  } else if (auto* offer = std::get_if<api::Event::Offer>(&v)) {
    on_offer(app, std::move(offer->offer), effects);
  } else if (auto* closed = std::get_if<api::Event::OfferClosed>(&v)) {
    std::erase_if(app.offers, [&](const api::PendingOffer& o) { return o.tid == closed->tid; });
  } else if (auto* config = std::get_if<api::Event::Config>(&v)) {
    app.config = std::move(config->config);
  } else if (auto* log = std::get_if<api::Event::Log>(&v)) {
    set_status(app, std::move(log->message));
  }
  // web_receive: the screen shows no upload server.
}

// Events were lost: what they would have changed comes from the snapshot instead, and the
// histories are loaded again, the one on screen at once.
asio::awaitable<void> on_resynced(App& app, const api::Snapshot& snapshot, Effects& effects) {
  // Fields not copied here, such as current, input, attachments, overlay and scroll, keep their
  // values.
  App fresh = make_app(snapshot, app.standalone);
  app.config = std::move(fresh.config);
  app.peers = std::move(fresh.peers);
  app.offers = std::move(fresh.offers);
  app.unread = std::move(fresh.unread);
  app.transfers = std::move(fresh.transfers);
  app.conversations.clear();
  // The current id is copied so that app.current is not moved from.
  std::string current = app.current;
  co_await open_conversation(app, std::move(current), effects);
}

}  // namespace

asio::awaitable<void> handle_client_event(App& app, ipc::ClientEvent item, Effects& effects) {
  if (auto* event = std::get_if<api::Event>(&item.value)) {
    co_await on_event(app, std::move(*event), effects);
  } else if (auto* resynced = std::get_if<ipc::Resynced>(&item.value)) {
    co_await on_resynced(app, resynced->snapshot, effects);
  } else if (std::holds_alternative<ipc::Disconnected>(item.value)) {
    app.quit = std::string(kServiceStopped);
  }
}

asio::awaitable<void> handle_opening_events(App& app, ipc::ClientEventChannel::Receiver& events,
                                            Effects& effects) {
  NoticesOverlay start;
  while (std::optional<ipc::ClientEvent> item = events.try_recv()) {
    const auto* event = std::get_if<api::Event>(&item->value);
    // Only a log event is collected here; every other item, including Resynced and Disconnected,
    // goes through the usual handler.
    if (auto* log = event != nullptr ? std::get_if<api::Event::Log>(&event->value) : nullptr) {
      start.notices.push_back(std::move(log->message));
    } else {
      co_await handle_client_event(app, *std::move(item), effects);
    }
  }
  // The overlay is replaced only when notices came, so otherwise an existing overlay stays.
  if (!start.notices.empty()) app.overlay = std::move(start);
}

}  // namespace vq::tui
