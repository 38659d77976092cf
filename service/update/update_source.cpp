/*
 * Reads the data directory's update source file (at most 16 KiB) into an UpdateSource. A missing
 * file becomes a message naming the fields to set, other read errors pass through unchanged, and
 * errors in the content are wrapped with the file's path.
 */
#include "service/update/update_source.h"

#include "core/json/parse.h"
#include "core/json/read.h"
#include "core/platform/files.h"
#include "service/update/manifest.h"

namespace vq::update {
namespace {

constexpr std::size_t kMaxSourceBytes = 16 * 1024;

// Both fields are required. feed must pass is_feed_address, and the key text must decode as a
// minisign public key; source may be partly filled when this fails.
Status parse_source(std::string_view text, UpdateSource& source) {
  VQ_ASSIGN_OR_RETURN(json::Value v, json::parse(text));
  if (!v.is_object()) return json::invalid_type(v, "struct UpdateSource");
  std::string key_text;
  VQ_TRY(json::RecordReader("struct UpdateSource")
             .required("feed", source.feed)
             .required("public_key", key_text)
             .read(v));
  if (!is_feed_address(source.feed)) {
    return Status::error("the feed's address must start with https://, http:// or file://");
  }
  VQ_ASSIGN_OR_RETURN(source.key, crypto::read_minisign_public_key(key_text));
  return Status();
}

}  // namespace

Result<UpdateSource> read_update_source(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kUpdateSourceFile;
  Result<std::string> text = platform::read_file(path, kMaxSourceBytes);
  if (!text.ok() && text.status().kind() == ErrorKind::kNotFound) {
    return Status::error("No update source is configured. Set \"feed\" and \"public_key\" in " +
                         platform::path_text(path) + ".");
  }
  if (!text.ok()) return text.status();
  UpdateSource source;
  Status read = parse_source(*text, source);
  if (!read.ok()) {
    return read.wrap("could not read the update source " + platform::path_text(path));
  }
  return source;
}

}  // namespace vq::update
