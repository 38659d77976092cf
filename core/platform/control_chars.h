// Code points that text from another device, a browser or a file may carry but that neither
// a saved name nor a terminal shows as themselves: the controls, and the bidirectional
// formatting characters, which reorder the text around them without being seen
// ("photo\u202Egpj.exe" shows as "photoexe.jpg").
//
// The name cleaner (storage::sanitize_file_name) replaces exactly these by "_". The terminal
// filter (term::is_unsafe) draws these as U+FFFD, and with them the invisible characters that
// only make names look alike (zero width space, line and paragraph separators, zero width
// no-break space), which file names may keep.
//
// Pure; any thread.
#ifndef VQ_CORE_PLATFORM_CONTROL_CHARS_H_
#define VQ_CORE_PLATFORM_CONTROL_CHARS_H_

namespace vq::platform {

// Whether `c` is one of:
//   U+0000 to U+001F, U+007F to U+009F   the C0 controls, DEL and the C1 controls
//   U+061C, U+200E, U+200F               the arabic letter, left-to-right and right-to-left
//                                        marks
//   U+202A to U+202E                     the embeddings, overrides and their end
//   U+2066 to U+2069                     the isolates and their end
bool is_control_or_bidi_format(char32_t c);

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_CONTROL_CHARS_H_
