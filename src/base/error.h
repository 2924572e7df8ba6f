// The one failure of the commands: bad arguments, an input that cannot be read, an output that
// cannot be written.
//
// It is thrown where the fault is found, with a message that says what is wrong in one sentence
// (without the program's name), and caught only at a command's edge, which prints it as one line
// on standard error and exits with status 2. The emulated program's own numbered errors are
// RunError (run_error.h), a different thing.
#pragma once

#include <stdexcept>

namespace rdot {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace rdot
