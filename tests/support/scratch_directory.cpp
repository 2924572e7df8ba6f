/*
 * Creates a uniquely named directory under gtest's temporary directory, lists it on request and
 * deletes it on destruction; read_file() is independent of it.
 */
#include "scratch_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace rdot::testing {

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::path(::testing::TempDir()) / "rdot_test.XXXXXX");
  // mkdtemp overwrites the X's in place, so pattern must be writable and holds the real name only
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // The error_code overload reports filesystem errors without throwing from the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // directory_iterator promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace rdot::testing
