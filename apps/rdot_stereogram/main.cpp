// rdot_stereogram: stereograms of the user's own depth maps. The first argument names the
// subcommand; each subcommand parses the rest itself.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "depth_command.h"
#include "make_command.h"
#include "reveal_command.h"

namespace {

constexpr std::string_view usage =
    "Usage: rdot_stereogram make [OPTIONS] DEPTH -o OUT\n"
    "       rdot_stereogram reveal IN -o OUT [OPTIONS]\n"
    "       rdot_stereogram depth MODEL -o OUT [OPTIONS]\n"
    "       rdot_stereogram view [OPTIONS] [FILE]\n"
    "       rdot_stereogram --help | --version\n"
    "\n"
    "  make    a random-dot stereogram of a depth map (white is near)\n"
    "  reveal  the depth map hidden in a stereogram\n"
    "  depth   the depth map of a 3D model (STL, OBJ, PLY, glTF, ...)\n"
    "  view    a window showing the stereogram, made again as you change it\n"
    "\n"
    "'rdot_stereogram make --help' lists the options of make; reveal, depth and view likewise.\n";

// view is the program rdot_stereogram_view (beside this one in the build tree, in
// libexec/rdot-gen when installed), so that make and reveal never load SDL; it is started in
// this process's place. Returns only when it could not be started.
int run_view_program(char** argv) {
  std::error_code error;
  const std::filesystem::path dir =
      std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  std::string program = (dir / "rdot_stereogram_view").string();
  if (::access(program.c_str(), X_OK) != 0)
    program = (dir / ".." / "libexec" / "rdot-gen" / "rdot_stereogram_view").string();
  argv[1] = program.data();
  ::execv(program.c_str(), argv + 1);
  std::fprintf(stderr, "rdot_stereogram: view: cannot start %s: %s\n", program.c_str(),
               std::strerror(errno));
  return 2;
}

int run(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) {
    std::fprintf(stderr, "rdot_stereogram: no subcommand (see rdot_stereogram --help)\n");
    return 2;
  }
  const std::string_view command = args[0];
  const std::span<const std::string_view> rest(args.data() + 1, args.size() - 1);
  if (command == "make") return rdot::run_make(rest);
  if (command == "reveal") return rdot::run_reveal(rest);
  if (command == "depth") return rdot::run_depth(rest);
  if (command == "view") return run_view_program(argv);
  if (command == "--help" || command == "-h") {
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("rdot_stereogram %s\n", RDOT_VERSION);
    return 0;
  }
  std::fprintf(stderr, "rdot_stereogram: unknown subcommand '%.*s' (see rdot_stereogram --help)\n",
               static_cast<int>(command.size() > 64 ? 64 : command.size()), command.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // What the commands' own handlers could not catch (memory ran out within them too).
    const std::string_view command = argc > 1 ? argv[1] : "";
    const bool known = command == "make" || command == "reveal" || command == "depth";
    std::fprintf(stderr, "rdot_stereogram: %s%snot enough memory for this picture\n",
                 known ? argv[1] : "", known ? ": " : "");
    return 2;
  }
}
