// The numbered errors of a run, and the signal that a run is over.
//
// A RunError carries one of the program's error codes with its fixed message and the place it was
// raised; it is thrown where the fault is and caught only by the run, which writes the fatal error
// report. RunEnd is not an error: it ends a run early as a normal end does (the end of redirected
// input, redirected output that can no longer be written, a closed window, SIGTERM or SIGHUP, or
// a headless run stopping at a key wait). It is thrown where the end is found, at a key wait,
// mid-draw, inside a read of redirected input or a write of redirected output, and unwinds the
// run, which catches it.
#pragma once

#include <cstdint>
#include <string_view>

namespace rdot {

enum class ErrorCode : int {
  syntax_error = 2,
  number_list_exhausted = 4,
  illegal_function_call = 5,
  overflow = 6,
};

// The fixed message of each code, word for word as the report prints it.
constexpr std::string_view error_message(ErrorCode code) {
  switch (code) {
    case ErrorCode::syntax_error:
      return "Syntax error";
    case ErrorCode::number_list_exhausted:
      return "Number list exhausted";
    case ErrorCode::illegal_function_call:
      return "Illegal function call";
    case ErrorCode::overflow:
      return "Overflow";
  }
  return "Unknown error";
}

// A code location shown in the report as SSSS:OOOO: a 16-bit tag of the source file and the line.
struct CodeAddress {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

constexpr CodeAddress code_address_of(std::string_view file, unsigned line) {
  // FNV-1a over the file's base name keeps the segment stable across build directories.
  if (const auto slash = file.find_last_of('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  std::uint32_t hash = 2166136261u;
  for (const char c : file) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return {static_cast<std::uint16_t>(hash ^ (hash >> 16)), static_cast<std::uint16_t>(line)};
}

class RunError {
 public:
  // The default arguments take the file and line of the raising call (gcc and clang builtins;
  // std::source_location is not usable with clang 14 on libstdc++ 12).
  explicit RunError(ErrorCode code, const char* file = __builtin_FILE(),
                    unsigned line = __builtin_LINE())
      : code_(code), address_(code_address_of(file, line)) {}

  ErrorCode code() const { return code_; }
  std::string_view message() const { return error_message(code_); }
  CodeAddress address() const { return address_; }

 private:
  ErrorCode code_;
  CodeAddress address_;
};

// Why a run ended before its last step.
enum class EndReason {
  input_exhausted,  // redirected standard input reached its end
  end_requested,    // the window was closed, or SIGTERM / SIGHUP arrived
  stopped_at_wait,  // a headless run found no more scripted keys at a key wait
  output_failed,    // redirected standard output can no longer be written
};

struct RunEnd {
  EndReason reason;
};

}  // namespace rdot
