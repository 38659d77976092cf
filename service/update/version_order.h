// Version texts in the form MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD] and their order, as
// Semantic Versioning 2.0.0 gives it: numbers compare as numbers; a pre-release
// ("2.0.0-alpha.8") comes before its release; pre-release identifiers compare one by one,
// numbers as numbers and below words, words in ASCII order, and a shorter list first when
// all before are equal; build metadata does not count.
//
// Pure; any thread.
#ifndef VQ_SERVICE_UPDATE_VERSION_ORDER_H_
#define VQ_SERVICE_UPDATE_VERSION_ORDER_H_

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace vq::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // the dot-separated identifiers; empty for a release

  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// The version that `text` spells. Fails with "{text} is not a version" for anything else:
// numbers with leading zeros, empty identifiers, characters outside [0-9A-Za-z-].
Result<Version> parse_version(std::string_view text);

}  // namespace vq::update

#endif  // VQ_SERVICE_UPDATE_VERSION_ORDER_H_
