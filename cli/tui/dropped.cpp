#include "cli/tui/dropped.h"

#include <sys/stat.h>
#include <utf8proc.h>

#include <optional>

#include "core/node/text.h"
#include "core/storage/unicode.h"

namespace vq::tui {
namespace {

// Whether `text` begins with "file://", ASCII letters compared without regard to case.
bool starts_with_file_scheme(std::string_view text) {
  constexpr std::string_view kScheme = "file://";
  if (text.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The words of `text` between runs of Unicode white space.
std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                         static_cast<utf8proc_ssize_t>(text.size() - i), &c);
    if (n <= 0) {
      n = 1;  // a stray byte is no white space
      c = -1;
    }
    if (c >= 0 && storage::is_white_space(static_cast<char32_t>(c))) {
      if (i > start) words.push_back(text.substr(start, i - start));
      start = i + static_cast<std::size_t>(n);
    }
    i += static_cast<std::size_t>(n);
  }
  if (text.size() > start) words.push_back(text.substr(start));
  return words;
}

std::optional<std::string> file_url_path(std::string_view word) {
  if (!starts_with_file_scheme(word)) return std::nullopt;
  const std::string_view rest = word.substr(7);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string escaped;
  for (char c : rest.substr(slash)) {
    if (c == '+') {
      escaped += "%2B";  // a plus is a plus in a path, not a space
    } else {
      escaped += c;
    }
  }
  std::optional<std::string> path = node::percent_decode(escaped);
  if (!path) return std::nullopt;
  if (path->size() >= 3 && (*path)[0] == '/' && is_ascii_letter((*path)[1]) && (*path)[2] == ':') {
    path->erase(0, 1);
  }
  return path;
}

}  // namespace

std::vector<std::string> split_dropped(std::string_view text, const ExistsTest& exists) {
  const std::string_view trimmed = storage::trim_white_space(text);
  if (trimmed.empty()) return {};
  if (starts_with_file_scheme(trimmed)) return file_url_paths(trimmed);

  std::vector<std::string> words = split_shell_words(trimmed);
  std::string_view whole = trimmed;
  if (whole.size() >= 2 && whole.front() == whole.back() &&
      (whole.front() == '\'' || whole.front() == '"')) {
    whole = whole.substr(1, whole.size() - 2);
  }
  if (!words.empty()) {
    bool all_exist = true;
    for (const std::string& w : words) {
      if (!exists(w)) {
        all_exist = false;
        break;
      }
    }
    if (all_exist) return words;
  }
  std::string whole_path(whole);
  if (exists(whole_path)) return {whole_path};
  if (!words.empty()) return words;
  return {whole_path};
}

std::vector<std::string> split_shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool begun = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        if (begun) words.push_back(std::move(word));
        word.clear();
        begun = false;
        break;
      case '\'': {
        const std::size_t close = text.find('\'', i);
        if (close == std::string_view::npos) return {};
        word.append(text.substr(i, close - i));
        i = close + 1;
        begun = true;
        break;
      }
      case '"': {
        for (;;) {
          if (i >= text.size()) return {};
          const char d = text[i++];
          if (d == '"') break;
          if (d == '\\') {
            if (i >= text.size()) return {};
            if (text[i] == '\\' || text[i] == '"') {
              word += text[i++];
              continue;
            }
          }
          word += d;
        }
        begun = true;
        break;
      }
      case '\\':
        word += i < text.size() ? text[i++] : '\\';
        begun = true;
        break;
      default:
        word += c;
        begun = true;
        break;
    }
  }
  if (begun) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> file_url_paths(std::string_view text) {
  std::vector<std::string> paths;
  for (std::string_view word : white_space_words(text)) {
    if (std::optional<std::string> path = file_url_path(word)) paths.push_back(*std::move(path));
  }
  return paths;
}

bool path_exists(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace vq::tui
