// The absolute form of a path word of `vq send`.
//
// Threads: any; reads the process's current directory.
#ifndef VQ_CLI_ABSOLUTE_PATH_H_
#define VQ_CLI_ABSOLUTE_PATH_H_

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace vq::cli {

// `word` made absolute against the current directory, with "." and ".." segments, repeated
// separators and a trailing separator removed lexically: nothing is looked up on disk, so a
// missing file is no error. Bytes that are not UTF-8 become U+FFFD.
// Fails with "cannot make an empty path absolute", or with the error of reading the current
// directory (a relative word in a folder that was removed).
Result<std::string> absolute_path_arg(std::string_view word);

}  // namespace vq::cli

#endif  // VQ_CLI_ABSOLUTE_PATH_H_
