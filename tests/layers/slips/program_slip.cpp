// Not built: the include check must find exactly the three slips below (an OS header, SDL, and a
// path that climbs out of its include root), and pass the two includes that follow the rules.
#include <SDL.h>
#include <unistd.h>

#include <vector>

#include "../platform/posix_support.h"
#include "display/system.h"
