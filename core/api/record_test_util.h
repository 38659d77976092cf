// Test helpers for the engine's records: sample values with their exact texts, and checks that
// a value is written as its text and read back from it.
#ifndef VQ_CORE_API_RECORD_TEST_UTIL_H_
#define VQ_CORE_API_RECORD_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/api/peer_info.h"
#include "core/api/snapshot.h"
#include "core/api/transfer.h"
#include "core/api/update.h"
#include "core/api/web_receive.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "core/storage/chat_entry.h"
#include "core/storage/config.h"

namespace vq::api::testing {

// A value with its expected text; comparisons are exact, so member order, spacing and escapes all
// count.
template <class T>
struct Sample {
  T value;
  std::string text;  // the exact compact text its writer gives
};

// Reads a T from `text`: the value, or the reader's error.
template <class T>
Result<T> read_text(std::string_view text) {
  // A parse failure returns the parser's error before any reader runs, so rules tables can list
  // malformed text too.
  VQ_ASSIGN_OR_RETURN(json::Value v, json::parse(text));
  T out{};
  // out is returned only when read succeeds; otherwise the reader's status becomes the result.
  VQ_TRY(read(v, out));
  return out;
}

// Expects `sample.value` to be written as exactly `sample.text`, and reading that text to
// give the value back.
template <class T>
void expect_round_trip(const Sample<T>& sample) {
  // Checks writing first, then reading; ASSERT_TRUE leaves only this helper on failure, so a
  // failed read is never dereferenced.
  EXPECT_EQ(json::to_text(sample.value), sample.text);
  Result<T> back = read_text<T>(sample.text);
  ASSERT_TRUE(back.ok()) << sample.text << ": " << back.status().to_string();
  // The text is streamed with the failure to show which sample broke.
  EXPECT_EQ(*back, sample.value) << sample.text;
}

// One line of a reading-rules table: the text, and the reader's error ("" when accepted).
struct Rule {
  // An empty error means the text must be accepted; any other value is the exact status text
  // expected.
  std::string text;
  std::string error;
};

// Expects each text to be accepted or refused with its error by T's reader.
template <class T>
void expect_rules(std::initializer_list<Rule> rules) {
  for (const Rule& rule : rules) {
    Result<T> r = read_text<T>(rule.text);
    // An accepted text maps to "", so a text wrongly accepted shows as "" against the expected
    // error; the text is printed to name the failing case.
    EXPECT_EQ(r.ok() ? std::string() : r.status().to_string(), rule.error) << rule.text;
  }
}

// `text` with the first `from` replaced by `to`. REQUIRES: `from` occurs in `text`.
inline std::string edit(std::string text, std::string_view from, std::string_view to) {
  // Only the first occurrence is replaced, so `from` must be specific enough to hit the intended
  // member.
  std::size_t at = text.find(from);
  // A missing `from` fails the test here, but the text is still returned unedited, so the caller's
  // check then runs on the unchanged sample.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

inline Sample<PeerInfo> sample_peer() {
  // kind, pinned, files and device_name are set away from their defaults, so the round trip shows
  // they are written and read rather than defaulted.
  return {PeerInfo{"mfrggzdfmztwq2lknnwg23tpoa", "Ann", "Ann's phone", "anns_phone", "android",
                   wire::DeviceKind::kPhone, "2.0.0", "192.168.1.20", 47821, true, 1709800000000,
                   true, false, storage::FilesPolicy::kAlwaysAsk},
          R"({"id":"mfrggzdfmztwq2lknnwg23tpoa","name":"Ann","device_name":"Ann's phone",)"
          R"("tech":"anns_phone","os":"android","kind":"phone","ver":"2.0.0",)"
          R"("host":"192.168.1.20","port":47821,"online":true,"last_seen":1709800000000,)"
          R"("pinned":true,"blocked":false,"files":"always_ask"})"};
}

inline Sample<TransferSnapshot> sample_transfer() {
  // An empty error is written as null, not left out; done_bytes 7 of 12 and files_done 1 of 2
  // describe a transfer part way through.
  return {TransferSnapshot{"9f86d081884c7d659a2feaa0c55ad015",
                           storage::Direction::kOut,
                           "mfrggzdfmztwq2lknnwg23tpoa",
                           "Ann",
                           "2 files in photos",
                           12,
                           7,
                           2,
                           1,
                           "photos/b.jpg",
                           5120,
                           TransferState::kActive,
                           std::nullopt,
                           {"/home/ann/photos"},
                           1709800000000},
          R"({"tid":"9f86d081884c7d659a2feaa0c55ad015","dir":"out",)"
          R"("peer_id":"mfrggzdfmztwq2lknnwg23tpoa","peer_name":"Ann","label":"2 files in photos",)"
          R"("total_bytes":12,"done_bytes":7,"file_count":2,"files_done":1,)"
          R"("current_file":"photos/b.jpg","bps":5120,"state":"active","error":null,)"
          R"("paths":["/home/ann/photos"],"started_at":1709800000000})"};
}

inline Sample<PendingOffer> sample_offer() {
  // Unlike a transfer, an offer's text holds no state, progress or paths.
  return {PendingOffer{"t2", "mfrggzdfmztwq2lknnwg23tpoa", "Ann", "notes.txt", 3, 1},
          R"({"tid":"t2","peer_id":"mfrggzdfmztwq2lknnwg23tpoa","peer_name":"Ann",)"
          R"("label":"notes.txt","total_bytes":3,"file_count":1})"};
}

inline Sample<WebReceiveState> sample_web_receive() {
  // One upload, fully received (received equals size, state done); its empty error is written as
  // null.
  return {WebReceiveState{
              true,
              false,
              8080,
              {"http://192.168.1.5:8080/k3x9q"},
              {WebUpload{"5d41402abc4b2a76b9719d911017c592", "a.jpg", 7, 7, WebUploadState::kDone,
                         "/home/ann/Downloads/Parcelwick/a.jpg", std::nullopt, "192.168.1.20"}}},
          R"({"running":true,"draining":false,"port":8080,)"
          R"("urls":["http://192.168.1.5:8080/k3x9q"],)"
          R"("uploads":[{"id":"5d41402abc4b2a76b9719d911017c592","name":"a.jpg","size":7,)"
          R"("received":7,"state":"done","path":"/home/ann/Downloads/Parcelwick/a.jpg",)"
          R"("error":null,"from":"192.168.1.20"}]})"};
}

inline Sample<UpdateStatus> sample_update() {
  // The empty manual and error are written as null; checked_at and downloaded hold numbers here,
  // while the default UpdateStatus in sample_snapshot writes them as null.
  return {UpdateStatus{UpdateInfo{"2.1.0", "2024-03-07", "Faster.\nSafer.", 1048576, std::nullopt,
                                  "https://example.invalid/2.1.0"},
                       false, 1709800000000, 512, false, std::nullopt},
          R"({"available":{"version":"2.1.0","date":"2024-03-07","notes":"Faster.\nSafer.",)"
          R"("size":1048576,"manual":null,"page":"https://example.invalid/2.1.0"},)"
          R"("checking":false,"checked_at":1709800000000,"downloaded":512,"installing":false,)"
          R"("error":null})"};
}

// The settings as the storage writer gives them.
inline Sample<storage::Config> sample_config() {
  // Only five members are set; the rest keep storage::Config's defaults, which the text spells
  // out, so changing any default means changing this text.
  storage::Config c;
  c.display_name = "office-pc";
  c.technical_name = "office_pc";
  c.download_dir = "/home/ann/Downloads/Parcelwick";
  c.manual_peers = {"192.168.1.7"};
  c.chat_style = storage::ChatStyle::kIrc;
  return {c, R"({"display_name":"office-pc","technical_name":"office_pc",)"
             R"("download_dir":"/home/ann/Downloads/Parcelwick","auto_accept":true,)"
             R"("play_sounds":true,"show_notifications":true,"start_at_login":true,)"
             R"("tcp_port":47821,"udp_port":47820,"manual_peers":["192.168.1.7"],)"
             R"("beacon_targets":[],"photo_format":"automatic","check_for_updates":true,)"
             R"("chat_style":"irc"})"};
}

// A chat entry as the storage writer gives it.
inline Sample<storage::ChatEntry> sample_entry() {
  storage::ChatEntry e;
  // An outgoing, delivered message; the same conv value "everyone" is the key in sample_snapshot's
  // unread map.
  e.kind = storage::EntryKind::kMsg;
  e.dir = storage::Direction::kOut;
  e.conv = "everyone";
  e.sender_id = "mfrggzdfmztwq2lknnwg23tpoa";
  e.sender_name = "office-pc";
  e.text = "hi";
  e.ts = 1709800000000;
  e.mid = "4f1c";
  e.delivered = true;
  return {e,
          R"({"kind":"msg","dir":"out","conv":"everyone","sender_id":"mfrggzdfmztwq2lknnwg23tpoa",)"
          R"("sender_name":"office-pc","text":"hi","ts":1709800000000,"mid":"4f1c",)"
          R"("delivered":true})"};
}

inline Sample<Snapshot> sample_snapshot() {
  // Built from the other samples, so its text is their texts joined; unread is written as an
  // object of counts, and a default UpdateStatus gives null for available, checked_at and
  // downloaded and false for its flags.
  return {Snapshot{"mfrggzdfmztwq2lknnwg23tpoa",
                   "mfrg-gzdf-mztw",
                   "2.0.0-alpha.8",
                   47821,
                   sample_config().value,
                   {sample_peer().value},
                   {sample_transfer().value},
                   {sample_offer().value},
                   {{"everyone", 2}},
                   UpdateStatus{}},
          R"({"device_id":"mfrggzdfmztwq2lknnwg23tpoa","fingerprint":"mfrg-gzdf-mztw",)"
          R"("version":"2.0.0-alpha.8","tcp_port":47821,"config":)" +
              sample_config().text + R"(,"peers":[)" + sample_peer().text + R"(],"transfers":[)" +
              sample_transfer().text + R"(],"offers":[)" + sample_offer().text +
              R"(],"unread":{"everyone":2},"update":{"available":null,"checking":false,)"
              R"("checked_at":null,"downloaded":null,"installing":false,"error":null}})"};
}

}  // namespace vq::api::testing

#endif  // VQ_CORE_API_RECORD_TEST_UTIL_H_
