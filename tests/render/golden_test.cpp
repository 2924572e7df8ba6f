// Golden pictures: rdot_render's PNG for each case of tests/golden/cases.tsv, compared pixel for
// pixel (as RGB) with the checked-in PNG of the same name. On a mismatch the test writes
// NAME.actual.png and NAME.diff.png (differing pixels light red, the rest dimmed) into the build's
// test output directory. tests/golden/README.md tells how to regenerate the pictures.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

#include "child.h"
#include "error_of.h"
#include "images.h"
#include "platform/screen_png.h"

namespace rdot {
namespace {

struct GoldenCase {
  std::string name;
  std::vector<std::string> args;
};

void PrintTo(const GoldenCase& c, std::ostream* out) {
  *out << c.name;
}

// One case per line: the name, then the arguments, separated by tabs; '#' starts a comment line.
std::vector<GoldenCase> load_cases() {
  std::vector<GoldenCase> cases;
  std::ifstream in(std::string(RDOT_GOLDEN_DIR) + "/cases.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    GoldenCase c;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      const std::string field = line.substr(start, tab - start);
      if (c.name.empty()) {
        c.name = field;
      } else {
        c.args.push_back(field);
      }
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    cases.push_back(c);
  }
  return cases;
}

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, MatchesTheCheckedInPicture) {
  const GoldenCase& c = GetParam();
  const std::filesystem::path output_dir = RDOT_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(output_dir);
  const std::string& stem = c.name;
  const std::string actual_path = (output_dir / (stem + ".actual.png")).string();
  const std::string diff_path = (output_dir / (stem + ".diff.png")).string();
  std::filesystem::remove(diff_path);

  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--png", actual_path});
  const testing::ScratchDirectory scratch;
  const testing::ChildResult run = testing::run_to_end(RDOT_RENDER_PATH, args, scratch);
  ASSERT_EQ(run.exit_status, 0) << run.err;

  const std::string golden_path = std::string(RDOT_GOLDEN_DIR) + "/" + c.name + ".png";
  const testing::PngImage golden = testing::read_png(golden_path);
  const testing::PngImage actual = testing::read_png(actual_path);
  ASSERT_EQ(golden.error, "");
  ASSERT_EQ(actual.error, "");
  ASSERT_EQ(actual.width, golden.width);
  ASSERT_EQ(actual.height, golden.height);

  // Dimmed copy of the golden picture with the differing pixels in light red (colour 12).
  std::vector<std::uint8_t> diff(static_cast<std::size_t>(golden.width) * golden.height);
  int differing = 0;
  int first_x = -1, first_y = -1;
  for (int i = 0; i < golden.width * golden.height; ++i) {
    const std::uint8_t* g = &golden.rgb[3 * i];
    const bool same = std::memcmp(g, &actual.rgb[3 * i], 3) == 0;
    diff[i] = same ? (g[0] | g[1] | g[2] ? 8 : 0) : 12;
    if (!same && differing++ == 0) {
      first_x = i % golden.width;
      first_y = i / golden.width;
    }
  }
  if (differing > 0) {
    const std::string error =
        error_of([&] { write_png(diff_path, diff, golden.width, golden.height, {}); }).value_or("");
    ADD_FAILURE() << differing << " pixels differ from " << golden_path << ", the first at ("
                  << first_x << ", " << first_y << "); picture " << actual_path << ", diff "
                  << (error.empty() ? diff_path : error);
  } else {
    std::filesystem::remove(actual_path);
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, GoldenTest, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                           return info.param.name;
                         });

// Every case has its checked-in picture and every checked-in picture its case: neither a line lost
// from cases.tsv nor a picture left behind goes unnoticed.
TEST(GoldenCasesTest, CasesAndPicturesMatchOneToOne) {
  std::set<std::string> cases;
  for (const GoldenCase& c : load_cases())
    EXPECT_TRUE(cases.insert(c.name).second) << "listed twice: " << c.name;
  std::set<std::string> pictures;
  for (const auto& entry : std::filesystem::directory_iterator(RDOT_GOLDEN_DIR)) {
    if (entry.path().extension() == ".png") pictures.insert(entry.path().stem().string());
  }
  EXPECT_EQ(cases, pictures);
}

}  // namespace
}  // namespace rdot
