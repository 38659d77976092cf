#include "cli/qr_code_text.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/platform/test_dir.h"

namespace vq::cli {
namespace {

const std::string kFull = "\xE2\x96\x88";
const std::string kUpper = "\xE2\x96\x80";
const std::string kLower = "\xE2\x96\x84";

// The module grid the lines draw, light = true, read back character by character. Fails the
// test on any character but the four of the drawing.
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

// The error-correction level in the two format-information copies of the code inside the
// quiet zone of `grid` (module (x, y) dark when !grid[y][x]): both copies must agree. The two
// level bits sit under the fixed mask 10; M is 00, so it reads back as dark, light.
void expect_level_m(const std::vector<std::vector<bool>>& grid) {
  const int q = 4;
  const int size = static_cast<int>(grid.size()) - 2 * q;
  auto dark = [&](int x, int y) { return !grid[y + q][x + q]; };
  EXPECT_TRUE(dark(0, 8));
  EXPECT_FALSE(dark(1, 8));
  EXPECT_TRUE(dark(8, size - 1));
  EXPECT_FALSE(dark(8, size - 2));
}

TEST(QrCodeText, Shape) {
  struct Case {
    std::string text;
    std::size_t modules;  // code and quiet zone
  };
  const Case cases[] = {
      {"", 29},                                // version 1
      {"a", 29},                               // a level raised by the encoder would still be v1
      {std::string(14, 'x'), 29},              // the most bytes version 1 holds at M
      {std::string(15, 'x'), 33},              // version 2
      {"http://192.168.1.20:8080/abcde", 37},  // version 3
      {std::string(2331, 'x'), 185},           // version 40
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto lines = qr_code_text(c.text);
    ASSERT_TRUE(lines.ok()) << lines.status().to_string();
    ASSERT_EQ(lines->size(), (c.modules + 1) / 2);
    auto grid = grid_of(*lines);
    ASSERT_EQ(grid.size(), c.modules);
    for (const auto& row : grid) ASSERT_EQ(row.size(), c.modules);
    // The quiet zone is light all round.
    for (std::size_t i = 0; i < c.modules; ++i) {
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_TRUE(grid[k][i] && grid[c.modules - 1 - k][i] && grid[i][k] &&
                    grid[i][c.modules - 1 - k]);
      }
    }
    expect_level_m(grid);
  }
}

TEST(QrCodeText, TooLong) {
  auto lines = qr_code_text(std::string(2332, 'x'));
  ASSERT_FALSE(lines.ok());
  EXPECT_EQ(lines.status().to_string(), "too long for a QR code");
}

// What zbarimg reads from the lines drawn as a dark terminal shows them (ink light, the rest
// dark), or the failure.
std::string decode_with_zbarimg(const std::vector<std::string>& lines) {
  auto grid = grid_of(lines);
  platform::TestDir dir;
  const int scale = 4;
  const std::size_t n = grid.size();
  const std::filesystem::path image = dir / "code.pgm";
  {
    std::ofstream out(image, std::ios::binary);
    // One more module row: the unused lower half of the last line, drawn as background.
    out << "P5 " << n * scale << ' ' << (n + 1) * scale << " 255\n";
    for (std::size_t y = 0; y <= n; ++y) {
      for (int sy = 0; sy < scale; ++sy) {
        for (std::size_t x = 0; x < n; ++x) {
          const char px = y < n && grid[y][x] ? '\xFF' : '\x00';
          for (int sx = 0; sx < scale; ++sx) out.put(px);
        }
      }
    }
  }
  const std::string command = "zbarimg --nodbus --raw -q '" + image.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<could not run zbarimg>";
  std::string output;
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, got);
  const int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "<zbarimg failed (is zbar-tools installed?): " + output + ">";
  }
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

TEST(QrCodeText, ZbarimgReadsTheText) {
  const std::string texts[] = {
      "parcelwick://add?id=mfrggzdfmztwq2lknnwg23tpob&p=47821&h=192.168.1.20,10.0.0.5"
      "&n=Living%20Room",
      "http://192.168.1.20/k7mqz",
      "HELLO 123",  // alphanumeric segments
  };
  for (const std::string& text : texts) {
    auto lines = qr_code_text(text);
    ASSERT_TRUE(lines.ok());
    EXPECT_EQ(decode_with_zbarimg(*lines), text);
  }
}

}  // namespace
}  // namespace vq::cli
