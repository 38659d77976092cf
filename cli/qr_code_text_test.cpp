#include "cli/qr_code_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/qr_test_support.h"

namespace vq::cli {
namespace {

using testing::decode_with_zbarimg;
using testing::grid_of;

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
