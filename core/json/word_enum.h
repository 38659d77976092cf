// Enumerations that travel as words.
//
// An enumeration whose values are 0, 1, ... declares, in its own namespace,
//
//   constexpr std::span<const std::string_view> enum_words(Color) { return kColorWords; }
//
// giving its words in value order. json::read and json::write then carry it as its word
// (reading also takes the one-key objects {"word":null} and {"word":{}}), and word_of and
// enum_from_word (read.h) map between value and word.
#ifndef VQ_CORE_JSON_WORD_ENUM_H_
#define VQ_CORE_JSON_WORD_ENUM_H_

#include <cassert>
#include <concepts>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

namespace vq::json {

template <class E>
concept WordEnum = std::is_enum_v<E> && requires(E e) {
  { enum_words(e) } -> std::convertible_to<std::span<const std::string_view>>;
};

// The word of `e`. REQUIRES: `e` is one of the enumeration's values.
template <WordEnum E>
std::string_view word_of(E e) {
  std::span<const std::string_view> words = enum_words(e);
  auto index = static_cast<std::size_t>(e);
  assert(index < words.size());
  return words[index];
}

}  // namespace vq::json

#endif  // VQ_CORE_JSON_WORD_ENUM_H_
