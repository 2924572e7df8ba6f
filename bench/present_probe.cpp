// librdot_present_probe: preloaded into rdot_gen by tools/window_costs. It wraps
// SDL_RenderPresent and appends the CLOCK_MONOTONIC time (nanoseconds) after each present, one
// decimal number per line, to the file named by RDOT_PRESENT_LOG. Measuring code only: the program
// itself never loads it.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

using PresentFunction = void (*)(void*);

int log_fd = -1;
PresentFunction real_present = nullptr;

__attribute__((constructor)) void open_log() {
  const char* path = std::getenv("RDOT_PRESENT_LOG");
  if (path != nullptr)
    log_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

void log_time() {
  if (log_fd < 0) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[32];
  const int length = std::snprintf(line, sizeof line, "%lld\n",
                                   static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  if (length > 0) (void)!write(log_fd, line, static_cast<size_t>(length));
}

}  // namespace

extern "C" void SDL_RenderPresent(void* renderer) {
  if (real_present == nullptr) {
    real_present = reinterpret_cast<PresentFunction>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
    if (real_present == nullptr) std::abort();
  }
  real_present(renderer);
  log_time();
}
