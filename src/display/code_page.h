// Code page 437, the PC's character set, against Unicode and UTF-8.
//
// The window's typed text and rdot_render's --keys arrive as UTF-8; the program sees code page
// 437 codes. These functions turn one into the other for the characters that the page has a
// glyph for (printable ASCII and codes 127 to 255), and for nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace rdot {

// The code page 437 code of a Unicode character: 32 to 126 for printable ASCII, 127 to 255 for the
// characters of the upper half and the house sign. Nothing for control characters, for the
// pictographs that share codes 1 to 31 with the control keys, and for characters not in the page.
std::optional<std::uint8_t> cp437_from_unicode(char32_t code_point);

// Decodes one UTF-8 sequence at the front of text and advances past it; a malformed byte is
// skipped and gives nothing.
std::optional<char32_t> next_code_point(std::string_view& text);

// The code of text when it is exactly one well-formed UTF-8 character that the page has.
std::optional<std::uint8_t> cp437_of_utf8_character(std::string_view text);

}  // namespace rdot
