// The codecs' module, loaded on first use: beside the program in the build tree, in
// libexec/rdot-gen when installed (as the model loader is found).
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "base/error.h"
#include "platform/codecs.h"

namespace rdot {
namespace {

const Codecs* load_codecs() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw Error("cannot find the image codecs: " + error.message());
  const std::filesystem::path dir = self.parent_path();
  for (const std::filesystem::path& candidate :
       {dir / "rdot_codecs.so", dir / ".." / "libexec" / "rdot-gen" / "rdot_codecs.so"}) {
    if (::access(candidate.c_str(), R_OK) != 0) continue;
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    const void* table = module != nullptr ? ::dlsym(module, "rdot_codecs") : nullptr;
    if (table == nullptr) {
      const char* reason = ::dlerror();
      throw Error("cannot load the image codecs: " + std::string(reason ? reason : "no table"));
    }
    return static_cast<const Codecs*>(table);
  }
  throw Error("cannot find the image codecs (rdot_codecs.so) beside " + self.string());
}

}  // namespace

const Codecs& codecs() {
  static const Codecs* const table = load_codecs();  // tried again after a failure
  return *table;
}

}  // namespace rdot
