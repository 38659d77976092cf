// The notice of a settings file that exists but was not used.
#ifndef VQ_CORE_STORAGE_CONFIG_NOTICE_H_
#define VQ_CORE_STORAGE_CONFIG_NOTICE_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/base/status.h"
#include "core/storage/config.h"

namespace vq::storage {

// The notice that "config.json" was not used, `why`, and what became of it (`kept`, such as
// "its text is kept in config.json.rejected"):
//
//   config.json was not used ({why}); the default settings are in effect until it is mended
//   and the engine starts again[: {what they change}]; {kept}.
//
// What they change is named where it lets in what the user may have kept out:
//   "files from any device are accepted without asking"  when `in_effect.auto_accept` is on,
//       unless the file is known to accept them too;
//   "saved in {in_effect.download_dir}"                   unless the file is known to name
//       that same folder ("received files are saved in {}" without the first clause).
// `text` is the file's text when it could be read. The file is known to say something only
// when `text` is a JSON object that gives the key at most once: one that leaves the key out
// would have taken the default anyway. Of a text that cannot be read that far, both are said.
// Pure.
std::string refused_config_notice(const Status& why, std::optional<std::string_view> text,
                                  const Config& in_effect, std::string_view kept);

}  // namespace vq::storage

#endif  // VQ_CORE_STORAGE_CONFIG_NOTICE_H_
