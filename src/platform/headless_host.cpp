#include "platform/headless_host.h"
