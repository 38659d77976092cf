/*
 * Converts Reply to and from JSON the same way as Event. json::read_tagged finds the "type" tag
 * among kReplyTags, by name or index, and returns the variant index and body. read_reply maps that
 * index through ReplyKind to one of the ten alternatives' readers. write gives the whole variant
 * to write_tagged with the same tag table.
 */
#include "core/api/reply.h"

#include "core/json/record.h"

namespace vq::api {
namespace {

// The variants by their index in Reply::Variant.
enum class ReplyKind : std::size_t {
  // The order must follow kReplyTags, since body.variant is cast straight to ReplyKind; a mismatch
  // reads a body as another alternative.
  kOk,
  kSnapshot,
  kHistory,
  kEntry,
  kTransfer,
  kConfig,
  kLink,
  kPeer,
  kWebReceive,
  kCount,
};

template <class Alt>
Result<Reply> reply_variant(const json::Tagged& body, std::string_view name) {
  // The name passed in is the one this alternative's error messages quote.
  return json::read_variant<Reply, Alt>(body, name);
}

Result<Reply> read_reply(const json::Tagged& body) {
  switch (static_cast<ReplyKind>(body.variant)) {
    case ReplyKind::kOk:
      return reply_variant<Reply::Ok>(body, "struct variant Reply::Ok");
    case ReplyKind::kSnapshot:
      return reply_variant<Reply::Snapshot>(body, "struct variant Reply::Snapshot");
    case ReplyKind::kHistory:
      return reply_variant<Reply::History>(body, "struct variant Reply::History");
    case ReplyKind::kEntry:
      return reply_variant<Reply::Entry>(body, "struct variant Reply::Entry");
    case ReplyKind::kTransfer:
      return reply_variant<Reply::Transfer>(body, "struct variant Reply::Transfer");
    case ReplyKind::kConfig:
      return reply_variant<Reply::Config>(body, "struct variant Reply::Config");
    case ReplyKind::kLink:
      return reply_variant<Reply::Link>(body, "struct variant Reply::Link");
    case ReplyKind::kPeer:
      return reply_variant<Reply::Peer>(body, "struct variant Reply::Peer");
    case ReplyKind::kWebReceive:
      return reply_variant<Reply::WebReceive>(body, "struct variant Reply::WebReceive");
    case ReplyKind::kCount:
      return reply_variant<Reply::Count>(body, "struct variant Reply::Count");
  }
  return Status::error("unknown reply variant");  // read_tagged yields only known indexes
}

}  // namespace

Status read(const json::Value& v, Reply& out) {
  VQ_ASSIGN_OR_RETURN(json::Tagged body,
                      json::read_tagged(v, "type", kReplyTags, json::TagIndex::kAccepted,
                                        "internally tagged enum Reply"));
  // out is assigned only after read_reply succeeds.
  VQ_ASSIGN_OR_RETURN(out, read_reply(body));
  return Status();
}

void write(json::Writer& w, const Reply& r) { json::write_tagged(w, "type", kReplyTags, r.value); }

}  // namespace vq::api
