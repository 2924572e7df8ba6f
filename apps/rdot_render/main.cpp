// rdot_render: the program run without a window, its screen written to files. See render_usage().

#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless_host.h"
#include "platform/posix_support.h"
#include "render_options.h"
#include "render_run.h"

namespace {

int run(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const rdot::ParsedOptions parsed = rdot::parse_render_options(args);
  if (!parsed.options) {
    std::fprintf(stderr, "rdot_render: %s (see rdot_render --help)\n", parsed.error.c_str());
    return 2;
  }
  const rdot::RenderOptions& options = *parsed.options;
  if (options.version) {
    std::printf("rdot_render %s\n", std::string(rdot::render_version()).c_str());
    return 0;
  }
  if (options.help) {
    const std::string_view usage = rdot::render_usage();
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return 0;
  }

  rdot::HeadlessHost host(options.clock ? *options.clock : rdot::posix::read_local_clock());
  const rdot::RenderResult result = rdot::render_picture(options, host);
  // Whatever the program printed to standard output, such as a fatal error report.
  std::fwrite(host.output().data(), 1, host.output().size(), stdout);
  std::fflush(stdout);
  if (!result.error.empty()) {
    std::fprintf(stderr, "rdot_render: %s\n", rdot::printable(result.error).c_str());
  }
  return result.exit_status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // The outputs are not left behind: each is removed unless it was finished.
    std::fputs("rdot_render: not enough memory for this picture\n", stderr);
    return 2;
  }
}
