/*
 * Reads QR code text back for tests. grid_of turns each text line into two rows of modules, one
 * for the upper half and one for the lower half of each character, except the last line, which
 * gives only its upper row. decode_with_zbarimg draws that grid into a scaled greyscale PGM file
 * in a temporary directory, runs zbarimg on it, and returns what zbarimg printed or a failure text
 * in angle brackets.
 */
#include "cli/qr_test_support.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>

#include "core/platform/test_dir.h"

namespace vq::cli::testing {
namespace {

const std::string kFull = "\xE2\x96\x88";
const std::string kUpper = "\xE2\x96\x80";
const std::string kLower = "\xE2\x96\x84";

}  // namespace

// Worked example: 13 lines that are each 25 characters wide give 2·13−1 = 25 rows of 25 modules. A
// space counts as one module column with both halves dark.
std::vector<std::vector<bool>> grid_of(const std::vector<std::string>& lines) {
  std::vector<std::vector<bool>> rows;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<bool> upper;
    std::vector<bool> lower;
    std::string_view rest = lines[i];
    while (!rest.empty()) {
      if (rest.front() == ' ') {
        upper.push_back(false);
        lower.push_back(false);
        rest.remove_prefix(1);
        continue;
      }
      // Every drawing character other than a space is a three-byte sequence. A shorter or
      // different tail compares unequal and ends up in the failure branch.
      const std::string_view ch = rest.substr(0, 3);
      if (ch == kFull) {
        upper.push_back(true);
        lower.push_back(true);
      } else if (ch == kUpper) {
        upper.push_back(true);
        lower.push_back(false);
      } else if (ch == kLower) {
        upper.push_back(false);
        lower.push_back(true);
      } else {
        ADD_FAILURE() << "line " << i << " holds a stray character";
        // An empty grid makes decode_with_zbarimg draw an image with no columns, so its decode
        // fails as well.
        return {};
      }
      rest.remove_prefix(3);
    }
    rows.push_back(upper);
    // The last line covers one module row alone: nothing may be drawn below it.
    if (i + 1 == lines.size()) {
      for (bool l : lower) EXPECT_FALSE(l) << "the last line draws a lower half";
    } else {
      rows.push_back(lower);
    }
  }
  return rows;
}

std::string decode_with_zbarimg(const std::vector<std::string>& lines) {
  auto grid = grid_of(lines);
  platform::TestDir dir;
  const int scale = 4;
  // The grid is treated as square: both width and height come from the row count, so each row must
  // hold at least n modules.
  const std::size_t n = grid.size();
  const std::filesystem::path image = dir / "code.pgm";
  {
    std::ofstream out(image, std::ios::binary);
    // One more module row: the unused lower half of the last line, drawn as background.
    out << "P5 " << n * scale << ' ' << (n + 1) * scale << " 255\n";
    for (std::size_t y = 0; y <= n; ++y) {
      for (int sy = 0; sy < scale; ++sy) {
        for (std::size_t x = 0; x < n; ++x) {
          // Light modules become white (0xFF) on black, as on a dark terminal. The extra row at y
          // == n is always black.
          const char px = y < n && grid[y][x] ? '\xFF' : '\x00';
          for (int sx = 0; sx < scale; ++sx) out.put(px);
        }
      }
    }
  }
  // Standard error is merged into the output, so zbarimg's complaints reach the failure text.
  const std::string command = "zbarimg --nodbus --raw -q '" + image.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<could not run zbarimg>";
  std::string output;
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, got);
  const int status = ::pclose(pipe);
  // A non-zero exit, which includes finding no code, gives an angle-bracketed text that cannot
  // equal a URL or link.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "<zbarimg failed (is zbar-tools installed?): " + output + ">";
  }
  // Only one trailing newline is removed, so that the result compares equal to the decoded URL.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

}  // namespace vq::cli::testing
