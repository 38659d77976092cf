/*
 * Reads and writes Request and its two patch records through the json record helpers. Writing
 * hands the whole variant and kRequestTags to write_tagged under the member "type". Reading takes
 * two steps. First read_tagged finds the tag, by name or by index because of TagIndex::kAccepted,
 * and returns a Tagged body that holds the variant's index. Then read_request casts that index to
 * RequestKind and reads the members of the matching alternative. The patches are read and written
 * as records, key by key, following their members() lists.
 */
#include "core/api/request.h"

#include "core/base/result.h"
#include "core/json/record.h"

namespace vq::api {
namespace {

// The variants by their index in Request::Variant.
enum class RequestKind : std::size_t {
  // The order must match Request::Variant and kRequestTags exactly. read_request casts the index
  // from read_tagged straight to this enum, so an enumerator out of place would read a body as the
  // wrong alternative.
  kHello,
  kHistory,
  kSendMessage,
  kSendFiles,
  kCancelTransfer,
  kRespondOffer,
  kMarkRead,
  kUpdateConfig,
  kAddPeer,
  kAddFromLink,
  kConnectLink,
  kUpdatePeer,
  kForgetPeer,
  kForgetUnusedPeers,
  kWebReceiveStart,
  kWebReceiveStop,
  kSetFocus,
  kOpenWindow,
  kCheckForUpdate,
  kInstallUpdate,
  kQuit,
};

// `name` is the description that read_variant's errors use for the expected shape, as in "expected
// struct variant Request::Hello".
template <class Alt>
Result<Request> request_variant(const json::Tagged& body, std::string_view name) {
  return json::read_variant<Request, Alt>(body, name);
}

Result<Request> read_request(const json::Tagged& body) {
  using R = Request;
  // Each case passes the alternative type and its name together. The type decides which members()
  // list is read and which alternative the result holds.
  switch (static_cast<RequestKind>(body.variant)) {
    case RequestKind::kHello:
      return request_variant<R::Hello>(body, "struct variant Request::Hello");
    case RequestKind::kHistory:
      return request_variant<R::History>(body, "struct variant Request::History");
    case RequestKind::kSendMessage:
      return request_variant<R::SendMessage>(body, "struct variant Request::SendMessage");
    case RequestKind::kSendFiles:
      return request_variant<R::SendFiles>(body, "struct variant Request::SendFiles");
    case RequestKind::kCancelTransfer:
      return request_variant<R::CancelTransfer>(body, "struct variant Request::CancelTransfer");
    case RequestKind::kRespondOffer:
      return request_variant<R::RespondOffer>(body, "struct variant Request::RespondOffer");
    case RequestKind::kMarkRead:
      return request_variant<R::MarkRead>(body, "struct variant Request::MarkRead");
    case RequestKind::kUpdateConfig:
      return request_variant<R::UpdateConfig>(body, "struct variant Request::UpdateConfig");
    case RequestKind::kAddPeer:
      return request_variant<R::AddPeer>(body, "struct variant Request::AddPeer");
    case RequestKind::kAddFromLink:
      return request_variant<R::AddFromLink>(body, "struct variant Request::AddFromLink");
    case RequestKind::kConnectLink:
      return request_variant<R::ConnectLink>(body, "struct variant Request::ConnectLink");
    case RequestKind::kUpdatePeer:
      return request_variant<R::UpdatePeer>(body, "struct variant Request::UpdatePeer");
    case RequestKind::kForgetPeer:
      return request_variant<R::ForgetPeer>(body, "struct variant Request::ForgetPeer");
    case RequestKind::kForgetUnusedPeers:
      return request_variant<R::ForgetUnusedPeers>(body,
                                                   "struct variant Request::ForgetUnusedPeers");
    case RequestKind::kWebReceiveStart:
      return request_variant<R::WebReceiveStart>(body, "struct variant Request::WebReceiveStart");
    case RequestKind::kWebReceiveStop:
      return request_variant<R::WebReceiveStop>(body, "struct variant Request::WebReceiveStop");
    case RequestKind::kSetFocus:
      return request_variant<R::SetFocus>(body, "struct variant Request::SetFocus");
    case RequestKind::kOpenWindow:
      return request_variant<R::OpenWindow>(body, "struct variant Request::OpenWindow");
    case RequestKind::kCheckForUpdate:
      return request_variant<R::CheckForUpdate>(body, "struct variant Request::CheckForUpdate");
    case RequestKind::kInstallUpdate:
      return request_variant<R::InstallUpdate>(body, "struct variant Request::InstallUpdate");
    case RequestKind::kQuit:
      return request_variant<R::Quit>(body, "struct variant Request::Quit");
  }
  return Status::error("unknown request variant");  // read_tagged yields only known indexes
}

}  // namespace

Status read(const json::Value& v, ConfigPatch& out) {
  // Every patch key is defaulted, so absent or null keys stay unchanged. Unknown keys such as
  // "beacon_targets" are passed over rather than refused.
  return json::read_record(v, "struct ConfigPatch", out);
}

Status read(const json::Value& v, PeerPatch& out) {
  return json::read_record(v, "struct PeerPatch", out);
}

// Writes every key in declared order, with an unset one written as null, so a patch's text always
// has all of its keys.
void write(json::Writer& w, const ConfigPatch& p) { json::write_record(w, p); }
void write(json::Writer& w, const PeerPatch& p) { json::write_record(w, p); }

void write_request(json::Writer& w, const Request& request) {
  // write_tagged writes the tag before the alternative's members, which gives the tag-first text
  // the tests expect.
  json::write_tagged(w, "type", kRequestTags, request.value);
}

Status read(const json::Value& v, Request& out) {
  // The body is read into a local variable. `out` is assigned only from a successful read_request,
  // which is how a failed read leaves `out` as it was.
  VQ_ASSIGN_OR_RETURN(json::Tagged body,
                      json::read_tagged(v, "type", kRequestTags, json::TagIndex::kAccepted,
                                        "internally tagged enum Request"));
  VQ_ASSIGN_OR_RETURN(out, read_request(body));
  return Status();
}

}  // namespace vq::api
