/*
 * Table test of offer_summary covering each label shape and the singular and plural of "file".
 */
#include "core/transfer/offer_summary.h"

#include <gtest/gtest.h>

namespace vq::transfer {
namespace {

TEST(OfferSummary, LabelsBySizeAndKindOfSelection) {
  const wire::OfferTop file{"report.pdf", false};
  const wire::OfferTop folder{"photos", true};
  const struct {
    std::vector<wire::OfferTop> tops;
    std::size_t files;
    std::string label;
  } cases[] = {
      {{file}, 1, "report.pdf"},
      {{folder}, 12, "photos (12 files)"},
      {{folder}, 1, "photos (1 file)"},
      {{folder}, 0, "photos (0 files)"},
      {{file, folder, file}, 7, "3 items (7 files)"},
      {{file, folder}, 1, "2 items (1 file)"},
      {{}, 0, "0 items (0 files)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offer_summary(c.tops, c.files), c.label);
  }
}

}  // namespace
}  // namespace vq::transfer
