// Reading QR code text back: the module grid its characters draw, and what zbarimg (Debian's
// zbar-tools) decodes from that grid drawn as an image. For tests only.
#ifndef VQ_CLI_QR_TEST_SUPPORT_H_
#define VQ_CLI_QR_TEST_SUPPORT_H_

#include <string>
#include <vector>

namespace vq::cli::testing {

// The module grid the lines draw, light = true, read back character by character. Fails the
// test on any character but the four of the drawing.
std::vector<std::vector<bool>> grid_of(const std::vector<std::string>& lines);

// What zbarimg reads from the lines drawn as a dark terminal shows them (ink light, the rest
// dark), or the failure in angle brackets.
std::string decode_with_zbarimg(const std::vector<std::string>& lines);

}  // namespace vq::cli::testing

#endif  // VQ_CLI_QR_TEST_SUPPORT_H_
