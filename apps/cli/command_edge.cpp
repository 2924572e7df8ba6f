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

int CommandEdge::fail(std::string_view message) const {
  const std::string line = std::string(prefix) + ": " + printable(message, escapes) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 2;
}

int CommandEdge::fail_with_current_exception(bool usage) const {
  try {
    throw;
  } catch (const Error& error) {
    if (!usage) return fail(error.what());
    return fail(std::string(error.what()) + " (see " + std::string(help) + ")");
  } catch (const std::bad_alloc&) {
    // An output is not left behind: a file is written whole or not at all.
    return fail("not enough memory for this picture");
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
}

}  // namespace rdot
