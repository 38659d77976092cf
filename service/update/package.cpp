/*
 * Reads a ustar archive from a file descriptor one 512-byte block at a time and writes only its
 * two expected executables into a folder. unpack_package drives the loop: read_exact fetches each
 * header, and checksum_matches, text_field and octal_field validate it. copy_member then streams
 * the member's bytes into a new file and consumes the padding, so the next read starts on the next
 * header. A found array indexed like kExecutables catches a name seen twice. After the end block,
 * the same array catches a missing name.
 */
#include "service/update/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/fd.h"
#include "core/platform/files.h"

namespace vq::update {
namespace {

namespace fs = std::filesystem;

// Both headers and padded member data are whole multiples of this size.
constexpr std::size_t kBlock = 512;
using Block = std::array<char, kBlock>;

Status invalid(std::string why) {
  return Status::io(ErrorKind::kInvalidData, std::move(why))
      .wrap("the update package is not valid");
}

// A NUL-terminated (or full-width) text field of a header.
std::string_view text_field(const Block& h, std::size_t at, std::size_t width) {
  std::string_view field(h.data() + at, width);
  // If there is no NUL, find gives npos and substr keeps the full width, for example a name of
  // exactly 100 characters.
  return field.substr(0, field.find('\0'));
}

// An octal number field: digits, then NULs or spaces.
std::optional<std::uint64_t> octal_field(const Block& h, std::size_t at, std::size_t width) {
  std::string_view field(h.data() + at, width);
  std::size_t start = field.find_first_not_of(' ');
  // A field of only spaces has no digits and counts as malformed.
  if (start == std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t i = start;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Above UINT64_MAX >> 3, multiplying by 8 would overflow. At or below it, value * 8 is at most
    // UINT64_MAX - 7, so adding a digit of at most 7 still fits.
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
  }
  // At least one octal digit is required.
  if (i == start) return std::nullopt;
  // Only NULs or spaces may follow the digits. "0000017\0" reads as 15, while "17x" is refused.
  for (; i < field.size(); ++i) {
    if (field[i] != '\0' && field[i] != ' ') return std::nullopt;
  }
  return value;
}

bool checksum_matches(const Block& h) {
  std::optional<std::uint64_t> stored = octal_field(h, 148, 8);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The checksum field itself counts as eight spaces, and bytes are summed unsigned. The total
    // is at most 512 * 255, which easily fits in the sum.
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  }
  // A stored checksum that does not parse never matches.
  return stored && *stored == sum;
}

// Reads exactly `n` bytes into `data`; `none_is_end` lets a read that finds nothing at all
// give false (the end of the archive) rather than "truncated".
Result<bool> read_exact(int fd, char* data, std::size_t n, bool none_is_end = false) {
  std::size_t have = 0;
  while (have < n) {
    ssize_t got = ::read(fd, data + have, n - have);
    // A read interrupted by a signal is simply retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::os(errno);
    if (got == 0) {
      // Only end of file before any byte of this read counts as the end. Hitting end of file after
      // some bytes were read is reported as truncation.
      if (have == 0 && none_is_end) return false;
      return invalid("truncated");
    }
    have += static_cast<std::size_t>(got);
  }
  return true;
}

// Copies the `size` bytes of a member into `target`, then skips the member's padding.
Status copy_member(int from, std::uint64_t size, const fs::path& target) {
  // O_EXCL makes the open fail if the target already exists, so an existing file is never written
  // over. The final mode is set later.
  Result<platform::Fd> out = platform::open_file(target, O_WRONLY | O_CREAT | O_EXCL, 0700);
  if (!out.ok()) return out.status();
  std::vector<char> buffer(64 * 1024);
  for (std::uint64_t left = size; left > 0;) {
    // Each chunk is the smaller of the 64 KiB buffer and what remains, so the narrowing cast
    // cannot lose bits.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
    Result<bool> got = read_exact(from, buffer.data(), n);
    if (!got.ok()) return got.status();
    VQ_TRY(platform::write_all(out->get(), std::string_view(buffer.data(), n)));
    left -= n;
  }
  Block padding;
  // This reads the padding up to the next block. For size 1000 it is (512 - 488) % 512 = 24 bytes.
  // For size 1024 or size 0 it is 0 bytes.
  Result<bool> skipped = read_exact(from, padding.data(), (kBlock - size % kBlock) % kBlock);
  if (!skipped.ok()) return skipped.status();
  // The mode is set whole, whatever the umask: these are programs.
  if (::fchmod(out->get(), 0755) != 0) return platform::os_error(errno, "set the mode of", target);
  // Syncing before returning means each unpacked file's data has reached the disk when unpacking
  // succeeds.
  if (::fsync(out->get()) != 0) return platform::os_error(errno, "sync", target);
  return Status();
}

}  // namespace

Status unpack_package(const fs::path& package, const fs::path& dir) {
  Result<platform::Fd> in = platform::open_file(package, O_RDONLY);
  if (!in.ok()) return in.status();
  std::array<bool, kExecutables.size()> found{};
  for (;;) {
    Block header;
    // With none_is_end set, end of file exactly at a header boundary gives false. That is still
    // refused as "truncated", because a valid archive must end with a zero block. An empty file is
    // refused the same way.
    Result<bool> got = read_exact(in->get(), header.data(), kBlock, true);
    if (!got.ok()) return got.status();
    if (!*got) return invalid("truncated");
    // The first all-zero block ends the archive, and nothing after it is read.
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) break;
    if (!checksum_matches(header)) return invalid("bad header checksum");
    if (text_field(header, 257, 5) != "ustar") return invalid("not a ustar archive");
    std::string_view name = text_field(header, 0, 100);
    // "./parcelwick-service" is matched as "parcelwick-service".
    if (name.starts_with("./")) name.remove_prefix(2);
    char type = header[156];
    auto known = std::find(kExecutables.begin(), kExecutables.end(), name);
    // The entry is refused if its type is not regular ('0' or NUL), if it has a name prefix, or if
    // its name is not one of kExecutables. Directories such as "sub/" and symbolic links are
    // refused here, before their size is read.
    if ((type != '0' && type != '\0') || !text_field(header, 345, 155).empty() ||
        known == kExecutables.end()) {
      return invalid("unexpected entry " + std::string(name));
    }
    std::size_t index = static_cast<std::size_t>(known - kExecutables.begin());
    if (found[index]) return invalid(std::string(name) + " appears twice");
    found[index] = true;
    std::optional<std::uint64_t> size = octal_field(header, 124, 12);
    if (!size) return invalid("bad size of " + std::string(name));
    // The name is one of the two fixed names, so the path stays directly inside `dir`.
    VQ_TRY(copy_member(in->get(), *size, dir / name));
  }
  // This runs only after the end block, so a missing member is reported only when everything else
  // was valid.
  for (std::size_t i = 0; i < kExecutables.size(); ++i) {
    if (!found[i]) return invalid(std::string(kExecutables[i]) + " is missing");
  }
  return Status();
}

}  // namespace vq::update
