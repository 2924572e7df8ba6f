// rdot_stereogram and rdot_render under hostile limits, each case with its own: an address space
// too small for the picture (RLIMIT_AS) gives one line, status 2 and no file; a user allowed
// only a few threads (RLIMIT_NPROC, as an unprivileged user, since root is not held to it) gets the
// picture it gets without the limit, byte for byte.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "child.h"
#include "images.h"
#include "scratch_directory.h"

namespace rdot::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

constexpr unsigned long megabytes = 1024 * 1024;

// Why user nobody cannot run the program at `path` in the folder `scratch` (a folder on the way,
// say a build tree under /root, is closed to others), for the test to skip with; nullopt when it
// can.
std::optional<std::string> closed_to_nobody(const std::filesystem::path& path,
                                            const std::filesystem::path& scratch) {
  const auto open_to_others = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) != 0;
  };
  for (const std::filesystem::path& target : {path, scratch}) {
    const std::filesystem::path full = std::filesystem::absolute(target);
    for (std::filesystem::path p = full;; p = p.parent_path()) {
      if (!open_to_others(p))
        return "user nobody cannot reach " + full.string() + ": " + p.string() +
               " is closed to others";
      if (p == p.root_path()) break;
    }
  }
  return std::nullopt;
}

class ResourceLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::permissions(scratch.path(),
                                 std::filesystem::perms::all);  // for the unprivileged user
    // A valid 3000 x 2000 stereogram, and a 3000 x 2000 depth map of 6 MB, read in parts.
    const ChildResult made = run(RDOT_STEREOGRAM_PATH, {"make", "--builtin", "--size", "3000x2000",
                                                        "--seed", "7", "-o", "stereogram.png"});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    write_progressive_jpeg(read_png(scratch.path() / "stereogram.png"), "stereogram.jpg");
    std::string pgm = "P5\n3000 2000\n255\n";
    for (int y = 0; y < 2000; ++y) {
      for (int x = 0; x < 3000; ++x)
        pgm += static_cast<char>((x / 150 + y / 100) % 3 * 100);
    }
    write_file("depth.pgm", pgm);
    write_file("triangle.stl",
               "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
               "vertex 0 1 0\nendloop\nendfacet\nendsolid t\n");
    inputs = scratch.entries();
  }

  // A progressive JPEG at full chroma resolution: libjpeg holds a coefficient buffer as large as
  // the picture's own samples while it reads one.
  void write_progressive_jpeg(const RgbImage& image, const std::string& name) const {
    ASSERT_GT(image.width, 0);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = image.width;
    info.image_height = image.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_simple_progression(&info);
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      JSAMPROW row[1] = {const_cast<JSAMPLE*>(image.rgb.data()) +
                         std::size_t{info.next_scanline} * image.width * 3};
      jpeg_write_scanlines(&info, row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    write_file(name, std::string(reinterpret_cast<const char*>(buffer), size));
    std::free(buffer);
  }

  void write_file(const std::string& name, const std::string& bytes) const {
    std::FILE* file = std::fopen(scratch.at(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
  }

  ChildResult run(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::pair<int, unsigned long>>& limits = {},
                  bool unprivileged = false) const {
    Launch launch = program_launch(program, Stream::dev_null, Stream::pipe);
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.limits = limits;
    launch.unprivileged = unprivileged;
    // LeakSanitizer's check at the exit runs on a thread of its own, which RLIMIT_NPROC may
    // refuse: the same commands are checked for leaks without the limit.
    if (address_sanitizer && unprivileged)
      launch.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    return run_to_end(launch, scratch);
  }

  ScratchDirectory scratch;
  std::vector<std::string> inputs;  // the entries that the cases start with
};

// Each picture needs more than its cap (reveal's at least 120 MB on one thread; make's rows of
// 4,000,000 pixels over 100 MB, as make holds a band of rows, not the picture; rdot_render's at
// scale 16 over 22 MB, where at scale 1 it runs in 8 MB).
TEST_F(ResourceLimits, OutOfMemoryIsOneLineStatusTwoAndNoFile) {
  if (address_sanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit RLIMIT_AS";
  struct Case {
    const char* program;
    std::vector<std::string> args;
    unsigned long address_space;
    const char* line;
  };
  const Case cases[] = {
      {RDOT_STEREOGRAM_PATH,
       {"reveal", "stereogram.png", "-o", "out.png"},
       80 * megabytes,
       "rdot_stereogram: reveal: not enough memory for this picture\n"},
      {RDOT_STEREOGRAM_PATH,
       {"reveal", "stereogram.png", "--anaglyph", "--threads", "1", "-o", "out.ppm"},
       80 * megabytes,
       "rdot_stereogram: reveal: not enough memory for this picture\n"},
      // The picture's samples fit; libjpeg's buffers for reading it do not.
      {RDOT_STEREOGRAM_PATH,
       {"reveal", "stereogram.jpg", "--threads", "1", "-o", "out.png"},
       75 * megabytes,
       "rdot_stereogram: reveal: not enough memory for this picture\n"},
      {RDOT_STEREOGRAM_PATH,
       {"make", "--builtin", "--size", "4000000x4", "--guides", "none", "-o", "out.png"},
       60 * megabytes,
       "rdot_stereogram: make: not enough memory for this picture\n"},
      {RDOT_STEREOGRAM_PATH,
       {"make", "depth.pgm", "--size", "4000000x4", "--guides", "none", "--threads", "1", "-o",
        "out.pam"},
       60 * megabytes,
       "rdot_stereogram: make: not enough memory for this picture\n"},
      {RDOT_STEREOGRAM_PATH,
       {"depth", "triangle.stl", "--size", "6000x4000", "-o", "out.png"},
       60 * megabytes,
       "rdot_stereogram: depth: not enough memory for this picture\n"},
      {RDOT_RENDER_PATH,
       {"--scale", "16", "--indices", "out.idx", "--png", "out.png"},
       14 * megabytes,
       "rdot_render: not enough memory for this picture\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back() + ", address space " +
                 std::to_string(c.address_space / megabytes) + " MB");
    const ChildResult result = run(c.program, c.args, {{RLIMIT_AS, c.address_space}});
    EXPECT_EQ(result.exit_status, 2) << result.err;
    EXPECT_EQ(result.err, c.line);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(scratch.entries(), inputs) << "a file was left behind";
  }
}

// A cap that holds the picture holds the run, whatever the threads reserve of it: their malloc
// arenas (64 MB each) and stacks (8 MB each) are not taken from it. 15 threads each: reveal's
// picture takes about 120 MB, make's about 30 MB.
TEST_F(ResourceLimits, ACapThatHoldsThePictureHoldsTheRun) {
  if (address_sanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit RLIMIT_AS";
  struct Case {
    std::vector<std::string> args;  // ending in -o and the output's name
    unsigned long address_space;
  };
  const Case cases[] = {
      {{"reveal", "stereogram.png", "--threads", "15", "-o", "out.png"}, 300 * megabytes},
      {{"make", "--builtin", "--size", "3000x2000", "--seed", "5", "--threads", "15", "-o",
        "out.png"},
       100 * megabytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + ", address space " + std::to_string(c.address_space / megabytes) +
                 " MB");
    const std::string out = scratch.at(c.args.back());
    const ChildResult free = run(RDOT_STEREOGRAM_PATH, c.args);
    ASSERT_EQ(free.exit_status, 0) << free.err;
    const std::string expected = read_file(out);
    std::filesystem::remove(out);
    const ChildResult capped = run(RDOT_STEREOGRAM_PATH, c.args, {{RLIMIT_AS, c.address_space}});
    EXPECT_EQ(capped.exit_status, 0) << capped.err;
    EXPECT_TRUE(read_file(out) == expected) << "the picture differs";
    std::filesystem::remove(out);
  }
}

// With room for only a few threads of its own (or none: 1 is the process itself), each command
// runs on what it gets: the same bytes as without the limit. (depth needs its model loader.)
TEST_F(ResourceLimits, FewThreadsMakeTheSamePicture) {
  if (::geteuid() != 0) {
    GTEST_SKIP()
        << "RLIMIT_NPROC binds only an ordinary user: switching to an unprivileged user needs root";
  }
  // A build tree closed to others (a clone under /root) is reached through copies of the
  // program and its model loader in the scratch folder.
  std::string program = RDOT_STEREOGRAM_PATH;
  if (closed_to_nobody(program, scratch.path())) {
    const std::filesystem::path bin = scratch.path() / "bin";
    std::filesystem::create_directory(bin);
    std::filesystem::permissions(bin, std::filesystem::perms::all);
    const std::filesystem::path built(RDOT_STEREOGRAM_PATH);
    for (const char* name : {"rdot_stereogram", "rdot_model_loader"})
      std::filesystem::copy_file(built.parent_path() / name, bin / name);
    program = (bin / "rdot_stereogram").string();
  }
  if (const auto why = closed_to_nobody(program, scratch.path())) GTEST_SKIP() << *why;
  struct Case {
    std::vector<std::string> args;  // ending in -o and the output's name
    unsigned long fewest;           // processes: depth's model loader is one
  };
  const Case cases[] = {
      {{"make", "--builtin", "--size", "300x200", "--seed", "3", "-o", "out.png"}, 1},
      {{"make", "depth.pgm", "--seed", "3", "-o", "out.png"}, 1},
      {{"reveal", "stereogram.png", "-o", "out.png"}, 1},
      {{"depth", "triangle.stl", "--size", "300x200", "-o", "out.png"}, 2},
  };
  for (const Case& c : cases) {
    const std::string out = scratch.at(c.args.back());
    const ChildResult free = run(RDOT_STEREOGRAM_PATH, c.args);
    ASSERT_EQ(free.exit_status, 0) << free.err;
    const std::string expected = read_file(out);
    std::filesystem::remove(out);
    for (const unsigned long processes : {8ul, 2ul, 1ul}) {
      if (processes < c.fewest) continue;
      SCOPED_TRACE(c.args[0] + " " + c.args[1] + ", RLIMIT_NPROC " + std::to_string(processes));
      const ChildResult limited =
          run(program, c.args, {{RLIMIT_NPROC, processes}}, /*unprivileged=*/true);
      EXPECT_EQ(limited.exit_status, 0) << limited.err;
      EXPECT_EQ(limited.err, "");
      EXPECT_TRUE(read_file(out) == expected) << "the picture differs";
      std::filesystem::remove(out);
    }
  }
}

}  // namespace
}  // namespace rdot::testing
