// The QR code of a text as lines of text, for a dark terminal: the same lines for `vq qr`,
// `vq receive` and the interactive screen's QR overlay.
//
// The code is made at error-correction level M in the smallest version that holds the text
// (the level is never raised on its own), with a quiet zone of 4 light modules on every side.
// Each line draws one character per module column and two module rows, light modules being
// the ink of the character:
//
//   upper light, lower light   "█"
//   upper light, lower dark    "▀"
//   upper dark,  lower light   "▄"
//   upper dark,  lower dark    " "
//
// A grid of n module rows (n is odd) gives (n + 1) / 2 lines of n characters; the last line
// covers the last module row alone, as "▀" for a light module and " " for a dark one.
//
// Pure; any thread.
#ifndef VQ_CLI_QR_CODE_TEXT_H_
#define VQ_CLI_QR_CODE_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace vq::cli {

// The lines of the QR code of `text`, without line breaks. Fails with "too long for a QR
// code" when even the largest version cannot hold the text at level M.
// REQUIRES: `text` holds no NUL byte.
Result<std::vector<std::string>> qr_code_text(std::string_view text);

}  // namespace vq::cli

#endif  // VQ_CLI_QR_CODE_TEXT_H_
