#include "core/api/reply.h"

#include "core/json/record.h"

namespace vq::api {
namespace {

// The variants by their index in Reply::Variant.
enum class Kind : std::size_t {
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
Result<Reply> read_variant(const json::Tagged& body, std::string_view name) {
  return json::read_variant<Reply, Alt>(body, name);
}

Result<Reply> read_reply(const json::Tagged& body) {
  switch (static_cast<Kind>(body.variant)) {
    case Kind::kOk:
      return read_variant<Reply::Ok>(body, "struct variant Reply::Ok");
    case Kind::kSnapshot:
      return read_variant<Reply::Snapshot>(body, "struct variant Reply::Snapshot");
    case Kind::kHistory:
      return read_variant<Reply::History>(body, "struct variant Reply::History");
    case Kind::kEntry:
      return read_variant<Reply::Entry>(body, "struct variant Reply::Entry");
    case Kind::kTransfer:
      return read_variant<Reply::Transfer>(body, "struct variant Reply::Transfer");
    case Kind::kConfig:
      return read_variant<Reply::Config>(body, "struct variant Reply::Config");
    case Kind::kLink:
      return read_variant<Reply::Link>(body, "struct variant Reply::Link");
    case Kind::kPeer:
      return read_variant<Reply::Peer>(body, "struct variant Reply::Peer");
    case Kind::kWebReceive:
      return read_variant<Reply::WebReceive>(body, "struct variant Reply::WebReceive");
    case Kind::kCount:
      return read_variant<Reply::Count>(body, "struct variant Reply::Count");
  }
  return Status::error("unknown reply variant");  // read_tagged yields only known indexes
}

}  // namespace

Status read(const json::Value& v, Reply& out) {
  VQ_ASSIGN_OR_RETURN(json::Tagged body,
                      json::read_tagged(v, "type", kReplyTags, json::TagIndex::kAccepted,
                                        "internally tagged enum Reply"));
  VQ_ASSIGN_OR_RETURN(out, read_reply(body));
  return Status();
}

void write(json::Writer& w, const Reply& r) { json::write_tagged(w, "type", kReplyTags, r.value); }

}  // namespace vq::api
