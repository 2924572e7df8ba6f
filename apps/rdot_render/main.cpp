// rdot_render: the program run without a window, its screen written to files. See render_usage().

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "command_edge.h"
#include "platform/headless_host.h"
#include "platform/posix_support.h"
#include "render_options.h"
#include "render_run.h"

namespace {

// Whatever the program printed to standard output, such as a fatal error report: written when
// the run is over, before a file's failure is reported.
class OutputOnExit {
 public:
  explicit OutputOnExit(const rdot::HeadlessHost& host) : host_(host) {}
  ~OutputOnExit() {
    std::fwrite(host_.output().data(), 1, host_.output().size(), stdout);
    std::fflush(stdout);
  }

 private:
  const rdot::HeadlessHost& host_;
};

int render(const rdot::RenderOptions& options) {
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
  const OutputOnExit output(host);
  return rdot::render_picture(options, host);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const rdot::CommandEdge edge{"rdot_render", "rdot_render --help", rdot::Escapes::c};
  return rdot::run_command(
      edge, [&] { return rdot::parse_render_options(args); }, render);
}
