#include "core/storage/config_notice.h"

#include "core/json/parse.h"

namespace vq::storage {
namespace {

// The one value that the settings `file` gives `key`: nullptr when it leaves the key out;
// nothing when that is not known (no object could be read, or the key stands twice).
std::optional<const json::Value*> value_given(const std::optional<json::Value>& file,
                                              std::string_view key) {
  if (!file || !file->is_object()) return std::nullopt;
  const json::Value* found = nullptr;
  for (const json::Member& m : file->as_object()) {
    if (m.key != key) continue;
    if (found != nullptr) return std::nullopt;
    found = &m.value;
  }
  return found;
}

// What the settings in effect change from what `text` said: empty when nothing is known to.
std::string what_defaults_change(std::optional<std::string_view> text, const Config& in_effect) {
  std::optional<json::Value> file;
  if (text) {
    if (Result<json::Value> parsed = json::parse(*text); parsed.ok()) file = std::move(*parsed);
  }
  const std::optional<const json::Value*> accept = value_given(file, "auto_accept");
  const bool accepts_anyway =
      accept &&
      (*accept == nullptr || ((*accept)->type() == json::Type::kBool && (*accept)->as_bool()));
  const std::optional<const json::Value*> dir = value_given(file, "download_dir");
  const bool same_folder =
      dir &&
      (*dir == nullptr || ((*dir)->is_string() && (*dir)->as_string() == in_effect.download_dir));

  std::string change;
  if (in_effect.auto_accept && !accepts_anyway) {
    change = "files from any device are accepted without asking";
    if (!same_folder) change += " and saved in " + in_effect.download_dir;
  } else if (!same_folder) {
    change = "received files are saved in " + in_effect.download_dir;
  }
  return change;
}

}  // namespace

std::string refused_config_notice(const Status& why, std::optional<std::string_view> text,
                                  const Config& in_effect, std::string_view kept) {
  std::string notice = "config.json was not used (" + why.to_string() +
                       "); the default settings are in effect until it is mended and the "
                       "engine starts again";
  if (std::string change = what_defaults_change(text, in_effect); !change.empty()) {
    notice += ": " + change;
  }
  return notice + "; " + std::string(kept) + ".";
}

}  // namespace vq::storage
