// Feeds the cleaning of received names what peers and browsers may offer: the input's pieces
// (split at 0xFF, a byte no UTF-8 text holds, into at most kMaxPieces) as offered names, as
// uploads' User-Agents and queries, or as the relative paths of one offer's files, whose first
// segments are the offered top-level items. Whatever they hold, every name that comes out is one
// plain name component: not empty, no "/", not "." or "..", valid UTF-8 within the character and
// byte limits, without controls, bidirectional formatting or the characters Windows refuses. A top
// name leaves room for a "__{n}" suffix; the paths of an offer lie below their item's local
// name, are distinct, and come out the same when asked again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/control_chars.h"
#include "core/platform/utf8.h"
#include "core/storage/filenames.h"
#include "core/storage/unicode.h"
#include "core/transfer/offer_validation.h"
#include "core/transfer/offered_path.h"
#include "core/web/upload_name.h"

namespace {

using vq::storage::kMaxNameBytes;
using vq::storage::kSuffixReserve;

constexpr std::string_view kDate = "2025-03-07";
// An input is cut into at most this many pieces, so that each costs little; the last piece
// takes the rest, 0xFF bytes and all.
constexpr std::size_t kMaxPieces = 4;

void check_component(std::string_view name) {
  if (!vq::transfer::is_plain_name(name) || !vq::platform::is_valid_utf8(name)) std::abort();
}

// A name sanitize_file_name gave, alone or at the end of a received name.
void check_clean(std::string_view name) {
  check_component(name);
  if (vq::storage::char_count(name) > vq::storage::kMaxCleanNameChars) std::abort();
  for (char32_t c : vq::storage::code_points(name)) {
    if (vq::platform::is_control_or_bidi_format(c)) std::abort();
    if (c < 0x80 &&
        std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) {
      std::abort();
    }
  }
}

// The name of a received top-level item, from a sender word that is `sender`.
void check_received(std::string_view sender, std::string_view name) {
  const std::string prefix = std::string(sender) + "__" + std::string(kDate) + "__";
  if (!name.starts_with(prefix) || name.size() + kSuffixReserve > kMaxNameBytes) std::abort();
  check_component(name);
  check_clean(name.substr(prefix.size()));
}

void check_offer(const std::vector<std::string_view>& pieces) {
  vq::wire::Offer offer{.tid = "t1"};
  vq::transfer::TopNames tops;
  std::set<std::string> locals;
  for (std::string_view piece : pieces) {
    std::optional<std::string_view> top = vq::transfer::first_path_segment(piece);
    if (top && !tops.contains(*top)) {
      // Names the engine would choose when none is on disk yet: each free of the others.
      std::string base = vq::storage::received_item_name("office_pc", kDate, *top);
      std::string local = base;
      for (int n = 2; locals.contains(local); ++n) {
        local = vq::storage::name_with_suffix(base, "__" + std::to_string(n), false);
      }
      check_component(local);
      locals.insert(local);
      tops.emplace(std::string(*top), local);
      offer.tops.push_back({std::string(*top), true});
    }
    offer.files.push_back({std::string(piece), 1});
    ++offer.total;
  }
  // An item is a file when a path is its name alone.
  for (vq::wire::OfferTop& top : offer.tops) {
    for (const vq::wire::OfferFile& file : offer.files) top.dir = top.dir && file.rel != top.name;
  }
  std::vector<std::optional<std::filesystem::path>> paths =
      vq::transfer::local_file_paths(offer.files, tops);
  if (paths.size() != offer.files.size() ||
      vq::transfer::local_file_paths(offer.files, tops) != paths) {
    std::abort();
  }
  // Whatever the offer, no path leaves its folder or takes another's place; in an offer that
  // is valid, each lies below the local name of its item.
  const bool valid = vq::transfer::validate_offer(offer).ok();
  std::set<std::string> distinct;
  for (const std::optional<std::filesystem::path>& path : paths) {
    if (!path) continue;
    if (!path->is_relative() || !distinct.insert(path->native()).second) std::abort();
    for (const std::filesystem::path& part : *path) check_component(part.native());
    if (valid && !locals.contains(path->begin()->native())) std::abort();
  }
}

}  // namespace

// The first byte says what the pieces of the rest are: offered top-level names, browser
// uploads (each a User-Agent and a query) or the paths of one offer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t cut = pieces.size() + 1 == kMaxPieces ? std::string_view::npos : input.find('\xFF');
    pieces.push_back(input.substr(0, cut));
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + 1);
  }

  switch (data[0] % 3) {
    case 0:
      for (std::string_view piece : pieces) {
        check_clean(vq::storage::sanitize_file_name(piece));
        check_received("office_pc", vq::storage::received_item_name("office_pc", kDate, piece));
      }
      break;
    case 1:
      for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        const std::string sender = vq::web::sender_word(pieces[i]);
        const std::string upload = vq::web::requested_upload_name(pieces[i + 1]);
        check_clean(upload);
        check_received(sender, vq::storage::received_item_name(sender, kDate, upload));
      }
      break;
    case 2:
      check_offer(pieces);
      break;
  }
  return 0;
}
