#include "cli/tui/dropped.h"

#include <sys/stat.h>
#include <utf8proc.h>

#include <optional>

#include "core/platform/url_text.h"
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
    // Taking one byte keeps the loop moving through invalid UTF-8 and leaves that byte inside the
    // current word.
    if (n <= 0) {
      n = 1;  // a stray byte is no white space
      c = -1;
    }
    if (c >= 0 && storage::is_white_space(static_cast<char32_t>(c))) {
      // The i > start test drops the empty word that a leading white space or a run of it would
      // give; start then jumps past the whole character, three bytes for U+3000.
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
  // Everything before the first slash is the host and is discarded: "localhost/home/u/x.txt" gives
  // "/home/u/x.txt", and "nohost" has no slash and gives nothing.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string escaped;
  for (char c : rest.substr(slash)) {
    // Written as %2B, the plus decodes back to "+" however the decoder treats a bare one.
    if (c == '+') {
      escaped += "%2B";  // a plus is a plus in a path, not a space
    } else {
      escaped += c;
    }
  }
  // An empty result from the decoder, as for "%zz", skips the whole address.
  std::optional<std::string> path = platform::percent_decode(escaped);
  if (!path) return std::nullopt;
  // The size check lets "/C:" become "C:"; digits are not drive letters, so "/1:/x" keeps its
  // slash.
  if (path->size() >= 3 && (*path)[0] == '/' && is_ascii_letter((*path)[1]) && (*path)[2] == ':') {
    path->erase(0, 1);
  }
  return path;
}

// A word of split_shell_words and whether it began with a quote.
struct ShellWord {
  std::string text;
  bool quoted = false;
};

// The words of split_shell_words, each with whether it began with a quote.
std::vector<ShellWord> shell_words(std::string_view text) {
  std::vector<ShellWord> words;
  ShellWord word;
  // begun separates a word that is present but empty from no word at all, so "a '' b" gives three
  // words.
  bool begun = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    if (!begun) word.quoted = c == '\'' || c == '"';
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        if (begun) words.push_back(std::move(word));
        word = {};
        begun = false;
        break;
      case '\'': {
        const std::size_t close = text.find('\'', i);
        // An unmatched quote discards every word gathered so far, not only the open one.
        if (close == std::string_view::npos) return {};
        word.text.append(text.substr(i, close - i));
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
              word.text += text[i++];
              continue;
            }
          }
          word.text += d;
        }
        begun = true;
        break;
      }
      case '\\':
        // Outside quotes a backslash takes whatever character follows; at the very end it stays
        // itself, as in trailing\.
        word.text += i < text.size() ? text[i++] : '\\';
        begun = true;
        break;
      default:
        word.text += c;
        begun = true;
        break;
    }
  }
  if (begun) words.push_back(std::move(word));
  return words;
}

// The trimmed text as one path: without one pair of matching outer quotes.
std::string_view whole_text(std::string_view trimmed) {
  // Both ends must be the same quote, and the size check keeps a lone "'" as it is.
  if (trimmed.size() >= 2 && trimmed.front() == trimmed.back() &&
      (trimmed.front() == '\'' || trimmed.front() == '"')) {
    return trimmed.substr(1, trimmed.size() - 2);
  }
  return trimmed;
}

// `written` as the path a terminal's drop means by it, or nothing when it is written in no
// form a drop gives: quoted (taken as it stands), absolute, "./" or "../" (relative to the
// current folder, as `exists` takes them), or "~/" (inside `home`).
std::optional<std::string> drop_form_path(std::string_view written, std::string_view path,
                                          bool quoted, std::string_view home) {
  // written is tested but path returned, so typed_paths can test the raw trimmed text, quotes
  // included, while getting back its unquoted whole.
  if (quoted || written.starts_with('/') || written.starts_with("./") ||
      written.starts_with("../")) {
    return std::string(path);
  }
  if (!written.starts_with("~/") || home.empty()) return std::nullopt;
  std::string in_home(home);
  // Home's trailing slash goes and path keeps its own: "/home/u/" and "~/notes.txt" give "/home/u"
  // + "/notes.txt".
  if (in_home.ends_with('/')) in_home.pop_back();
  return in_home + std::string(path.substr(1));
}

}  // namespace

std::vector<std::string> split_dropped(std::string_view text, const ExistsTest& exists) {
  const std::string_view trimmed = storage::trim_white_space(text);
  if (trimmed.empty()) return {};
  // A file list is returned directly, even when empty, so exists is never asked.
  if (starts_with_file_scheme(trimmed)) return file_url_paths(trimmed);

  std::vector<std::string> words = split_shell_words(trimmed);
  const std::string_view whole = whole_text(trimmed);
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
  // Reached when some word is missing; "My File.txt" splits into two missing words but exists
  // whole.
  if (exists(whole_path)) return {whole_path};
  // Missing words are still returned when the whole is missing too; words is empty only for
  // unbalanced quoting such as "a 'b", which returns the whole text.
  if (!words.empty()) return words;
  return {whole_path};
}

std::vector<std::string> typed_paths(std::string_view text, const ExistsTest& exists,
                                     std::string_view home) {
  const std::string_view trimmed = storage::trim_white_space(text);
  if (trimmed.empty()) return {};
  if (starts_with_file_scheme(trimmed)) {
    std::vector<std::string> paths = file_url_paths(trimmed);
    if (paths.size() != white_space_words(trimmed).size()) return {};
    return paths;
  }

  std::vector<std::string> paths;
  for (const ShellWord& w : shell_words(trimmed)) {
    std::optional<std::string> path = drop_form_path(w.text, w.text, w.quoted, home);
    // One word out of form or missing rejects them all; unbalanced quoting gives no words and goes
    // straight to the whole text.
    if (!path || !exists(*path)) {
      paths.clear();
      break;
    }
    paths.push_back(*std::move(path));
  }
  if (!paths.empty()) return paths;
  const bool quoted = trimmed.starts_with('\'') || trimmed.starts_with('"');
  const std::string_view whole = whole_text(trimmed);
  std::optional<std::string> path = drop_form_path(trimmed, whole, quoted, home);
  if (path && exists(*path)) return {*std::move(path)};
  return {};
}

std::vector<std::string> split_shell_words(std::string_view text) {
  std::vector<std::string> words;
  for (ShellWord& w : shell_words(text)) words.push_back(std::move(w.text));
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
  // c_str would end at an embedded NUL and test a shorter path, so such a name counts as absent.
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace vq::tui
