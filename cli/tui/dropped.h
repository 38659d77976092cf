// Dropped and pasted paths: the text a terminal delivers when files are dragged onto it, or a
// list of files is pasted, turned into a list of paths. The terminal may deliver one path,
// several separated by blanks, paths in shell quoting, or a list of "file://" addresses.
//
// Paths are UTF-8 texts used as they are: no separator rewriting, no normalisation, nothing
// made absolute. White space for trimming and for cutting "file://" lists is Unicode's
// White_Space; the separators of shell words are only space, tab, LF and CR.
//
// All functions but path_exists are pure; any thread.
#ifndef VQ_CLI_TUI_DROPPED_H_
#define VQ_CLI_TUI_DROPPED_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::tui {

// Whether something is at a path; split_dropped's caller chooses the test.
using ExistsTest = std::function<bool(const std::string&)>;

// The paths that `text` names:
// 1. nothing for a text that is empty once trimmed;
// 2. the addresses of file_url_paths when the trimmed text begins with "file://" (ASCII case
//    ignored); `exists` is not asked;
// 3. the shell words of the trimmed text when there are some and every one exists;
// 4. else the whole trimmed text, without one pair of matching outer quotes, when it exists;
// 5. else the shell words, when there are some; else that whole text.
// So a text that is no "file://" list always gives at least one path, which may not exist.
std::vector<std::string> split_dropped(std::string_view text, const ExistsTest& exists);

// The paths of a line the user typed, or a drop that reached the screen as typed keys, when
// every one is written in a form that a terminal's drop gives, so that a chat word that
// happens to name something in the current folder ("hello") stays chat. Nothing otherwise:
// 1. a trimmed text that begins with "file://" (ASCII case ignored): its file_url_paths, when
//    every white-space separated word is such an address and gives a path; `exists` is not
//    asked;
// 2. the shell words of the trimmed text, when each is in a drop's form and every one exists;
// 3. else the whole trimmed text (split_dropped's, without one pair of matching outer quotes),
//    when the trimmed text is in a drop's form and that whole exists.
// A drop's form: beginning with a quote, "/", "~/", "./" or "../". An unquoted "~/" stands for
// `home` (no such path when `home` is empty), as a shell reads it.
std::vector<std::string> typed_paths(std::string_view text, const ExistsTest& exists,
                                     std::string_view home);

// The words of `text` split as a shell would: separators space, tab, LF and CR outside
// quotes; '...' literal; "..." literal but for \\ and \"; a backslash outside quotes takes the
// next character literally (a last backslash stays); touching pieces form one word; an empty
// quoted pair is an empty word. Unbalanced quoting gives no words at all.
std::vector<std::string> split_shell_words(std::string_view text);

// The paths of the "file://" addresses among the white-space separated words of `text`, in
// order: the host part is dropped, "+" stays "+", %XX escapes are decoded, and a leading "/"
// before a drive letter and colon ("/C:/x") is removed. Words that are no such address, have
// no "/" after the host, or do not decode to UTF-8 are skipped.
std::vector<std::string> file_url_paths(std::string_view text);

// Whether the file system has an entry at `path`, following symbolic links; any error
// (missing, no access, a name holding NUL) counts as nothing there. Blocks on the disk.
bool path_exists(const std::string& path);

}  // namespace vq::tui

#endif  // VQ_CLI_TUI_DROPPED_H_
