#include "core/storage/config.h"

#include "core/json/parse.h"

namespace vq::storage {

Status read(const json::Value& v, PhotoFormat& out) {
  return json::read_enum(v, kPhotoFormatWords, out);
}

void write(json::Writer& w, PhotoFormat f) {
  w.string(kPhotoFormatWords[static_cast<std::size_t>(f)]);
}

Status read(const json::Value& v, ChatStyle& out) {
  return json::read_enum(v, kChatStyleWords, out);
}

void write(json::Writer& w, ChatStyle s) {
  w.string(kChatStyleWords[static_cast<std::size_t>(s)]);
}

Status read(const json::Value& v, Config& out) {
  Config c = out;
  VQ_TRY(json::RecordReader("struct Config")
             .defaulted("display_name", c.display_name)
             .defaulted("technical_name", c.technical_name)
             .defaulted("download_dir", c.download_dir)
             .defaulted("auto_accept", c.auto_accept)
             .defaulted("play_sounds", c.play_sounds)
             .defaulted("show_notifications", c.show_notifications)
             .defaulted("start_at_login", c.start_at_login)
             .defaulted("tcp_port", c.tcp_port)
             .defaulted("udp_port", c.udp_port)
             .defaulted("manual_peers", c.manual_peers)
             .defaulted("beacon_targets", c.beacon_targets)
             .defaulted("photo_format", c.photo_format)
             .defaulted("check_for_updates", c.check_for_updates)
             .defaulted("chat_style", c.chat_style)
             .read(v));
  out = std::move(c);
  return Status();
}

void write(json::Writer& w, const Config& c) {
  w.begin_object();
  json::field(w, "display_name", c.display_name);
  json::field(w, "technical_name", c.technical_name);
  json::field(w, "download_dir", c.download_dir);
  json::field(w, "auto_accept", c.auto_accept);
  json::field(w, "play_sounds", c.play_sounds);
  json::field(w, "show_notifications", c.show_notifications);
  json::field(w, "start_at_login", c.start_at_login);
  json::field(w, "tcp_port", c.tcp_port);
  json::field(w, "udp_port", c.udp_port);
  json::field(w, "manual_peers", c.manual_peers);
  json::field(w, "beacon_targets", c.beacon_targets);
  json::field(w, "photo_format", c.photo_format);
  json::field(w, "check_for_updates", c.check_for_updates);
  json::field(w, "chat_style", c.chat_style);
  w.end_object();
}

std::string config_text(const Config& c) { return json::to_text(c, json::Layout::kPretty); }

Result<Config> read_config_text(std::string_view text, const Config& defaults) {
  VQ_ASSIGN_OR_RETURN(json::Value v, json::parse(text));
  Config c = defaults;
  VQ_TRY(read(v, c));
  return c;
}

}  // namespace vq::storage
