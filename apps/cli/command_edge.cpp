#include "command_edge.h"

#include <cstdio>
#include <new>
#include <system_error>

#include "base/error.h"

namespace rdot {

std::string printable(std::string_view text, Escapes escapes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) {
      out += c;
    } else if (escapes == Escapes::c && c == '\n') {
      out += "\\n";
    } else if (escapes == Escapes::c && c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

namespace {

// Writes the parts as one line on standard error, allocating nothing.
void write_line(std::string_view prefix, std::string_view text) {
  std::fwrite(prefix.data(), 1, prefix.size(), stderr);
  std::fputs(": ", stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace

int CommandEdge::fail(std::string_view message) const {
  write_line(prefix, printable(message, escapes));
  return 2;
}

int CommandEdge::fail_with_current_exception(bool usage) const {
  try {
    throw;
  } catch (const Error& error) {
    if (!usage) return fail(error.what());
    return fail(std::string(error.what()) + " (see " + std::string(help) + ")");
  } catch (const std::bad_alloc&) {
    // Nothing more is allocated to say so. An output is not left behind: a file is written whole
    // or not at all.
    write_line(prefix, "not enough memory for this picture");
    return 2;
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
}

}  // namespace rdot
