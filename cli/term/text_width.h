// Text as a terminal shows it: grapheme clusters, their widths in columns, and the code points
// that must never reach a terminal. The console output of the commands and every cell of the
// interactive screen go through these same rules, so what is measured is what is drawn.
//
// Width of a grapheme cluster (Unicode's extended grapheme clusters, as utf8proc segments
// them): utf8proc_charwidth of its first code point (combining marks and other zero-width
// characters 0, wide and fullwidth characters 2, the rest 1), but 2 for a cluster that holds
// VS16 (U+FE0F) after its first code point (emoji presentation) and for a pair of regional
// indicators (a flag).
//
// Unsafe code points are drawn as U+FFFD, a cluster of its own, 1 column wide:
// - the controls and bidirectional formatting characters of platform::is_control_or_bidi_format:
//   the C0 controls (U+0000 to U+001F, line breaks and tabs included), DEL, the C1 controls
//   (U+0080 to U+009F), and the marks, embeddings, overrides and isolates (U+061C, U+200E,
//   U+200F, U+202A to U+202E, U+2066 to U+2069), which would let a name reorder the text drawn
//   after it; the same characters the name cleaner replaces in saved names;
// - and, beyond those, the invisible characters that would let two names look alike while
//   they differ: the zero width space (U+200B), the line and paragraph separators (U+2028,
//   U+2029) and the zero width no-break space (U+FEFF). The joiners (U+200C, U+200D) stay, as
//   emoji sequences and scripts need them.
// Every ill-formed UTF-8 sequence (each maximal ill-formed subsequence) is drawn as U+FFFD as
// well.
//
// All functions are pure and may be called from any thread.
#ifndef VQ_CLI_TERM_TEXT_WIDTH_H_
#define VQ_CLI_TERM_TEXT_WIDTH_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vq::term {

// U+FFFD, what an unsafe code point or an ill-formed sequence is drawn as.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Whether `c` must never be written to a terminal (see above).
bool is_unsafe(char32_t c);

// One grapheme cluster as it is drawn.
struct Cluster {
  // The bytes to write: a view into the text walked, or kReplacement for an unsafe code point
  // or an ill-formed sequence.
  std::string_view text;
  // Columns: 0, 1 or 2.
  int width = 0;
};

// Walks the grapheme clusters of a text, front to back.
//
//   ClusterWalk walk(name);
//   for (Cluster c; walk.next(c);) draw(c.text, c.width);
//
// The text must outlive the walk and every Cluster it hands out.
class ClusterWalk {
 public:
  explicit ClusterWalk(std::string_view text) : text_(text) {}

  // The next cluster into `out`, and true; false at the end of the text.
  bool next(Cluster& out);

  // The byte offset in the text where the next cluster begins.
  std::size_t offset() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// `text` with every unsafe code point and ill-formed sequence replaced by U+FFFD; other text
// comes back unchanged, zero-width clusters included.
std::string safe_text(std::string_view text);

// The columns `text` takes once drawn: the sum of its clusters' widths.
std::size_t text_width(std::string_view text);

// Whether every byte of `text` is printable ASCII (0x20 to 0x7E): one column per byte, each
// its own cluster, so callers may count bytes instead of walking clusters.
bool is_plain_ascii(std::string_view text);

}  // namespace vq::term

#endif  // VQ_CLI_TERM_TEXT_WIDTH_H_
