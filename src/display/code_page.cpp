/*
 * Maps characters to code page 437 codes in two stages: UTF-8 bytes are decoded to a code point,
 * which is then looked up in the page. The single-character entry point chains both stages and
 * adds its own checks that the input is one character in its shortest encoding. The decoder works
 * on the caller's view and shortens it on success and failure alike, so repeated calls move
 * through a string. Failure at either stage is an empty optional; nothing is thrown or
 * substituted.
 */
#include "display/code_page.h"

#include <array>

namespace rdot {
namespace {

// Code page 437 codes 127 to 255 as Unicode.
constexpr std::array<char16_t, 129> cp437_upper = {
    0x2302,                                                          // 127
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 136
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 152
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 168
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 184
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 200
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 216
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 232
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 248
};

// Characters that look the same as a code of the page and are typed in their place: Greek beta
// for the sharp s at 225, Greek mu for the micro sign at 230.
struct Cp437Alias {
  char16_t unicode;
  std::uint8_t code;
};
constexpr Cp437Alias cp437_aliases[] = {{0x03B2, 225}, {0x03BC, 230}};

}  // namespace

std::optional<std::uint8_t> cp437_from_unicode(char32_t code_point) {
  // These codes equal their code points. 0x7F is left out because code 127 is the house sign,
  // U+2302, so the delete character finds no match below either.
  if (code_point >= 0x20 && code_point <= 0x7E) return static_cast<std::uint8_t>(code_point);
  for (std::size_t i = 0; i < cp437_upper.size(); ++i) {
    // The index plus 127 is the code: U+00E9 sits at index 3 and gives 130. The last index, 128,
    // gives 255, so the cast loses nothing.
    if (cp437_upper[i] == code_point) return static_cast<std::uint8_t>(127 + i);
  }
  for (const Cp437Alias& alias : cp437_aliases) {
    if (alias.unicode == code_point) return alias.code;
  }
  return std::nullopt;
}

std::optional<char32_t> next_code_point(std::string_view& text) {
  // The text must not be empty, as front() has no check; callers test first.
  const auto lead = static_cast<unsigned char>(text.front());
  int length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    length = 1;
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    text.remove_prefix(1);
    return std::nullopt;
  }
  if (text.size() < static_cast<std::size_t>(length)) {
    text.remove_prefix(text.size());
    return std::nullopt;
  }
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) {
      // The offending byte stays in the text and is read as a lead next time: C3 41 loses only C3,
      // and 'A' still decodes.
      text.remove_prefix(i);
      return std::nullopt;
    }
    // Each continuation byte adds six low bits: C3 A9 gives 3 << 6 | 0x29, which is 0xE9.
    value = value << 6 | (next & 0x3F);
  }
  text.remove_prefix(length);
  return value;
}

std::optional<std::uint8_t> cp437_of_utf8_character(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Taken before decoding, which shortens the view.
  const std::size_t length = text.size();
  const auto code_point = next_code_point(text);
  if (!code_point || !text.empty()) return std::nullopt;
  // An overlong form (such as C1 A9 for 'i') is not the character: only the shortest encoding is.
  const std::size_t shortest = *code_point < 0x80      ? 1
                               : *code_point < 0x800   ? 2
                               : *code_point < 0x10000 ? 3
                                                       : 4;
  if (length != shortest) return std::nullopt;
  return cp437_from_unicode(*code_point);
}

}  // namespace rdot
