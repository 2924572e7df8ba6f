/*
 * Returns the table linked into the program; nothing is loaded.
 */
#include "platform/codecs.h"

namespace rdot {

const Codecs& codecs() {
  return rdot_codecs;
}

}  // namespace rdot
