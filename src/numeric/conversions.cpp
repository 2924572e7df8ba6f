/*
 * Gives the header's inline range and divisor checks one shared throw.
 */
#include "numeric/conversions.h"

#include "base/run_error.h"

namespace rdot::detail {

void raise_overflow() {
  throw RunError(ErrorCode::overflow);
}

}  // namespace rdot::detail
