// Sizes and rates as the user reads them, in the lines of vq and on its screen.
//
// Pure; any thread.
#ifndef VQ_CLI_SIZE_TEXT_H_
#define VQ_CLI_SIZE_TEXT_H_

#include <cstdint>
#include <string>

namespace vq::cli {

// "{} B" below 1024 bytes; otherwise the size in KB, MB, GB or TB (powers of 1024, TB the
// largest) as a whole number from 100 up ("150 KB") and with one decimal below ("1.5 KB").
std::string format_size(std::uint64_t bytes);

// format_size of a rate followed by "/s": "1.5 KB/s".
std::string format_rate(std::uint64_t bytes_per_second);

}  // namespace vq::cli

#endif  // VQ_CLI_SIZE_TEXT_H_
