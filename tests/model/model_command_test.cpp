// rdot_stereogram depth through the real binary and its loader: models written here in several
// formats come back as the depth maps a ray caster sees, and bad models end with one line.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child.h"
#include "images.h"
#include "mesh_fixtures.h"
#include "ray_cast.h"
#include "scratch_directory.h"

namespace rdot {
namespace {

using testing::ChildResult;
using testing::notched_block;
using testing::ray_cast;
using testing::run_to_end;
using testing::ScratchDirectory;
using testing::uv_sphere;

// The path comes from the build as a macro. Every test starts this binary, and the loader tests
// also copy it so that another loader can be put beside it.
const std::string program = RDOT_STEREOGRAM_PATH;

// Replaces a file that already exists, which the loop over fake loaders relies on. The stream is a
// temporary, so the file is flushed and closed before the next statement can start a child that
// reads it.
void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// std::to_string prints six decimals, so a coordinate can be off by half a millionth;
// differences() leaves room for that. The facet normals are all zero, so the program has to find
// the surface from the vertices alone.
std::string ascii_stl(const std::vector<Triangle>& mesh) {
  std::string out = "solid test\n";
  for (const Triangle& t : mesh) {
    out += "facet normal 0 0 0\nouter loop\n";
    for (const Vertex& v : {t.a, t.b, t.c})
      out += "vertex " + std::to_string(v.x) + " " + std::to_string(v.y) + " " +
             std::to_string(v.z) + "\n";
    out += "endloop\nendfacet\n";
  }
  return out + "endsolid test\n";
}

// After the header and a 4-byte count, each triangle takes 50 bytes: 12 of normal, 36 of vertices
// and 2 of attributes. The 80 triangles of uv_sphere(6, 8) thus make 84 + 80 * 50 = 4084 bytes.
// Numbers are copied as they lie in memory, so the host must be little-endian like the format.
std::string binary_stl(const std::vector<Triangle>& mesh) {
  // The header is zeros because a file that begins with the word "solid" can be taken for the text
  // form.
  std::string out(80, '\0');
  const auto put = [&out](const void* p, std::size_t n) {
    out.append(static_cast<const char*>(p), n);
  };
  const std::uint32_t count = static_cast<std::uint32_t>(mesh.size());
  put(&count, 4);
  for (const Triangle& t : mesh) {
    const float normal[3] = {0, 0, 0};
    put(normal, 12);
    // Copying 12 bytes from each vertex needs x, y and z to be three adjacent floats at the start
    // of Vertex.
    for (const Vertex& v : {t.a, t.b, t.c})
      put(&v, 12);
    out.append(2, '\0');
  }
  return out;
}

std::string obj(const std::vector<Triangle>& mesh) {
  std::string out;
  for (const Triangle& t : mesh)
    for (const Vertex& v : {t.a, t.b, t.c})
      out +=
          "v " + std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + "\n";
  for (std::size_t i = 0; i < mesh.size(); ++i)
    out += "f " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + " " +
           std::to_string(3 * i + 3) + "\n";
  return out;
}

// Vertices are laid out as in obj(), but PLY counts from 0 and puts the number of corners first,
// so triangle 1 becomes "3 3 4 5".
std::string ply(const std::vector<Triangle>& mesh) {
  std::string out = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(mesh.size() * 3) +
                    "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                    std::to_string(mesh.size()) +
                    "\nproperty list uchar int vertex_indices\nend_header\n";
  for (const Triangle& t : mesh)
    for (const Vertex& v : {t.a, t.b, t.c})
      out += std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z) + "\n";
  for (std::size_t i = 0; i < mesh.size(); ++i)
    out += "3 " + std::to_string(3 * i) + " " + std::to_string(3 * i + 1) + " " +
           std::to_string(3 * i + 2) + "\n";
  return out;
}

// A 16-bit PGM's samples; empty when the file is not one of the given size.
std::vector<std::uint16_t> read_pgm16(const std::filesystem::path& path, int width, int height) {
  const std::string bytes = testing::read_file(path);
  const std::string header =
      "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
  // The exact size is checked as well as the header, so the loop below cannot read past the end.
  // For 90x60 that is 15 bytes of header and 10800 of samples.
  if (bytes.size() != header.size() + 2u * width * height || !bytes.starts_with(header)) return {};
  std::vector<std::uint16_t> out(static_cast<std::size_t>(width) * height);
  // PGM stores the high byte first: 0x01 0x2C is 300. The casts to unsigned char matter where char
  // is signed, since a byte such as 0xFF would otherwise turn negative and spoil the sample.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] =
        static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[header.size() + 2 * i]) << 8 |
                                   static_cast<unsigned char>(bytes[header.size() + 2 * i + 1]));
  return out;
}

// Pixels whose coverage or depth (beyond the loss of printing the vertices in text) disagree.
int differences(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
  // Zero stands for a pixel the model does not cover, so zero against non-zero counts however
  // small the gap. Otherwise up to 200 steps of 65535, about 0.3%, are let pass. The subtraction
  // is done in int and cannot wrap. b must be at least as long as a.
  int count = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] == 0) != (b[i] == 0) || std::abs(a[i] - b[i]) > 200) ++count;
  return count;
}

// Each model goes through the program as a file and through ray_cast() as triangles in memory, and
// the two depth maps are compared. A fault in reading a format, in the turn or in the projection
// shows as pixels that disagree.
TEST(DepthCommand, EveryFormatGivesTheDepthARayCasterSees) {
  const ScratchDirectory scratch;
  struct Case {
    const char* file;
    std::string bytes;
    std::vector<Triangle> mesh;
    // The same view twice: as options for the program and as a DepthView for the ray caster. A
    // change to one needs the same change to the other.
    std::vector<std::string> view;
    DepthView expected_view;
  };
  DepthView turned;
  turned.rotate_degrees[0] = 25, turned.rotate_degrees[1] = -40, turned.rotate_degrees[2] = 10;
  // depth_high keeps its default here, while the options for block.ply say "0.5,1"; the two agree
  // only while that default is 1.
  DepthView stood;
  stood.rotate_degrees[0] = -90;
  stood.perspective_degrees = 50;
  stood.margin = 0.1;
  stood.depth_low = 0.5;
  const std::vector<Triangle> sphere = uv_sphere(10, 14), block = notched_block();
  const Case cases[] = {
      {"sphere_ascii.stl", ascii_stl(sphere), sphere, {}, {}},
      {"sphere_binary.stl", binary_stl(sphere), sphere, {}, {}},
      {"block.obj", obj(block), block, {"--rotate", "25,-40,10"}, turned},
      {"block.ply",
       ply(block),
       block,
       {"--rotate=-90,0,0", "--perspective", "50", "--margin", "0.1", "--depth-range", "0.5,1"},
       stood},
  };
  for (const Case& c : cases) {
    write_bytes(scratch.path() / c.file, c.bytes);
    // File names are relative and the output is read back from the scratch folder, so the child
    // has to run there. Width and height differ so that swapping them would show.
    std::vector<std::string> args = {"depth", c.file, "-o", "out.pgm", "--size", "90x60"};
    args.insert(args.end(), c.view.begin(), c.view.end());
    const ChildResult result = run_to_end(program, args, scratch);
    // Every case writes the same out.pgm, so a failed run must stop the test here; otherwise the
    // picture of the case before could be compared instead.
    ASSERT_EQ(result.exit_status, 0) << c.file << ": " << result.err;
    DepthView view = c.expected_view;
    view.width = 90;
    view.height = 60;
    const std::vector<std::uint16_t> ours = read_pgm16(scratch.path() / "out.pgm", 90, 60);
    ASSERT_FALSE(ours.empty()) << c.file;
    // Up to 27 of the 5400 pixels may differ, which leaves room for outline pixels that the two
    // methods decide differently.
    EXPECT_LE(differences(ours, ray_cast(c.mesh, view)), 90 * 60 / 200) << c.file;
  }
  // PNG by default: 16-bit grey.
  const ChildResult png =
      run_to_end(program, {"depth", "block.obj", "-o", "out.png", "--size=64x48"}, scratch);
  ASSERT_EQ(png.exit_status, 0) << png.err;
  const std::string bytes = testing::read_file(scratch.path() / "out.png");
  // A PNG has 8 bytes of signature, then the length and name of its first chunk, so "IHDR" stands
  // at 12. Width and height fill bytes 16 to 23, and the bit depth and colour type follow.
  ASSERT_GT(bytes.size(), 26u);
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  EXPECT_EQ(bytes[24], 16);  // bit depth
  EXPECT_EQ(bytes[25], 0);   // grey
}

// A loader that stands in for the real one beside a copy of the program: it crashes, or sends
// a stream that breaks its form.
std::string fake_loader(const std::string& body) {
  // The first line lets the system run the text as a program once its execute bit is set.
  return "#!/bin/sh\n" + body + "\n";
}

// Two rounds: bad files given to the real loader, then a good file given to loaders that
// misbehave. Either way the program must exit with 2, name the model and the reason, and leave no
// picture.
TEST(DepthCommand, BadModelsEndWithOneLineAndNoOutput) {
  const ScratchDirectory scratch;
  write_bytes(scratch.path() / "garbage.ply", "this is not a model at all\n\x01\x02");
  // Three vertices and no face: the file can be read, but there is nothing to draw.
  write_bytes(scratch.path() / "points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
  write_bytes(scratch.path() / "nan.stl",
              "solid n\nfacet normal 0 0 0\nouter loop\nvertex nan 0 0\nvertex 1 0 0\nvertex 0 1 "
              "0\nendloop\nendfacet\nendsolid n\n");
  // This model is sound and serves only the second round, so a refusal there comes from the fake
  // loader.
  write_bytes(scratch.path() / "sphere.stl", binary_stl(uv_sphere(6, 8)));
  std::filesystem::create_directory(scratch.path() / "folder.stl");
  struct Case {
    const char* model;
    const char* reason;
  } cases[] = {
      {"garbage.ply", "not a readable model"}, {"points.obj", "no triangles"},
      {"nan.stl", "not a finite number"},      {"missing.stl", "No such file or directory"},
      {"folder.stl", "not a regular file"},
  };
  for (const Case& c : cases) {
    const ChildResult result = run_to_end(program, {"depth", c.model, "-o", "out.png"}, scratch);
    EXPECT_EQ(result.exit_status, 2) << c.model;
    EXPECT_NE(result.err.find(c.model), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    // Exactly one newline means that no extra message, such as the loader's own, reaches the user
    // beside the program's line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "out.png")) << c.model;
  }

  // The program copied beside loaders of the test's own.
  const std::filesystem::path copy = scratch.path() / "bin";
  std::filesystem::create_directory(copy);
  // copy_file carries the permissions over, so the copy can be run. Working on a copy leaves the
  // real loader untouched.
  std::filesystem::copy_file(program, copy / "rdot_stereogram");
  // The doubled backslashes leave the octal escapes to the shell's printf, and $$ is the shell's
  // own process, so the first script kills itself. In the third, the four bytes after RDOTMSH1 are
  // all ones, 4294967295 when read as one number; the fourth has a 1 there but only three bytes
  // after its opening 16.
  struct Fake {
    const char* script;
    const char* reason;
  } fakes[] = {
      {"kill -SEGV $$", "crashed (SIGSEGV)"},
      {"printf 'NOTAMESH00000000'", "something other than triangles"},
      {"printf 'RDOTMSH1\\377\\377\\377\\377\\0\\0\\0\\0'", "over the limit"},
      {"printf 'RDOTMSH1\\001\\0\\0\\0\\0\\0\\0\\0abc'", "ended early"},
      {"echo 'a reason of its own' >&2; exit 1", "a reason of its own"},
  };
  for (const Fake& f : fakes) {
    const std::filesystem::path loader = copy / "rdot_model_loader";
    // The first round creates the file without an execute bit, so the chmod has to come between
    // writing and running. Later rounds overwrite the same file.
    write_bytes(loader, fake_loader(f.script));
    ::chmod(loader.c_str(), 0755);
    const ChildResult result = run_to_end((copy / "rdot_stereogram").string(),
                                          {"depth", "sphere.stl", "-o", "out.png"}, scratch);
    EXPECT_EQ(result.exit_status, 2) << f.script;
    // The model's name has to come first even when the reason is the loader's own text, as with
    // the last script.
    EXPECT_NE(result.err.find("sphere.stl: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(f.reason), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "out.png")) << f.script;
  }
}

// Arguments that are refused: the whole line, word for word, and no output.
TEST(DepthCommand, BadArgumentsEndWithTheirReasonOnOneLine) {
  ScratchDirectory scratch;
  const std::string see = " (see rdot_stereogram depth --help)";
  // 72 characters in all, of which the message may quote the first 64 before the dots.
  const std::string long_name = "--" + std::string(70, 'x');
  // None of the models named here exists, so getting the expected line also shows that the
  // arguments are checked before the model is opened. The newline in "--bogus\n" must come back
  // escaped, or the message would take two lines.
  struct Case {
    std::vector<std::string> args;
    std::string line;  // after "rdot_stereogram: depth: "
  } cases[] = {
      {{}, "no model" + see},
      {{"m.stl"}, "no output: give -o FILE" + see},
      {{"a.stl", "b.stl", "-o", "out.png"}, "more than one model: 'b.stl'" + see},
      {{"m.stl", "-o"}, "--output needs a value" + see},
      {{"m.stl", "-o", "out.png", "--output=out.pgm"}, "--output given more than once" + see},
      {{"m.stl", "-o", ""}, "--output '': an empty file name" + see},
      {{"m.stl", "-o", "out.png", "--size", "0x5"},
       "--size '0x5': WIDTHxHEIGHT, each from 1 to 65535, at most 268435456 pixels" + see},
      {{"m.stl", "-o", "out.png", "--threads=1.5"},
       "--threads '1.5': a whole number from 1 to 1024" + see},
      {{"m.stl", "-o", "out.png", "--rotate", "1,2"},
       "--rotate '1,2': three angles in degrees, such as -90,0,0" + see},
      {{"m.stl", "-o", "out.png", "--help=yes"}, "--help takes no value" + see},
      {{"m.stl", "-o", "out.png", "--bogus\n"}, "unknown option '--bogus\\x0A'" + see},
      {{"m.stl", "-o", "out.png", long_name},
       "unknown option '" + long_name.substr(0, 64) + "...'" + see},
      {{"m.stl", "-o", "out.jpg"}, "out.jpg: name OUT .png, .pgm or .pam"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"depth"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildResult result = run_to_end(program, args, scratch);
    EXPECT_EQ(result.exit_status, 2) << c.line;
    EXPECT_EQ(result.err, "rdot_stereogram: depth: " + c.line + "\n");
    // The folder starts empty and is shared by the cases, so this also catches temporary files
    // left behind.
    EXPECT_TRUE(scratch.entries().empty()) << c.line;
  }
}

TEST(MakeOfAModel, IsMakeOfTheModelsDepthMap) {
  const ScratchDirectory scratch;
  write_bytes(scratch.path() / "block.obj", obj(notched_block()));
  // Both commands take this one list, so their views cannot drift apart.
  const std::vector<std::string> view = {"--rotate", "20,-30,0",      "--margin",
                                         "0.1",      "--depth-range", "0.3,0.9"};
  std::vector<std::string> depth = {"depth", "block.obj", "-o", "depth.pgm", "--size", "300x200"};
  depth.insert(depth.end(), view.begin(), view.end());
  ASSERT_EQ(run_to_end(program, depth, scratch).exit_status, 0);
  const ChildResult from_map = run_to_end(
      program, {"make", "depth.pgm", "--seed", "5", "--dpi", "40", "-o", "map.ppm"}, scratch);
  ASSERT_EQ(from_map.exit_status, 0) << from_map.err;
  // Seed and dpi repeat those of the run on depth.pgm, and the size is the one given to depth
  // there. With all of these equal, the two pictures must match byte for byte.
  std::vector<std::string> make = {"make", "block.obj", "--seed",  "5",  "--dpi",
                                   "40",   "--size",    "300x200", "-o", "model.ppm"};
  make.insert(make.end(), view.begin(), view.end());
  const ChildResult from_model = run_to_end(program, make, scratch);
  ASSERT_EQ(from_model.exit_status, 0) << from_model.err;
  EXPECT_EQ(testing::read_file(scratch.path() / "model.ppm"),
            testing::read_file(scratch.path() / "map.ppm"));

  // The view options belong to models only; a bad model ends make as it ends depth.
  const ChildResult not_a_model =
      run_to_end(program, {"make", "depth.pgm", "--rotate", "0,0,0", "-o", "x.png"}, scratch);
  EXPECT_EQ(not_a_model.exit_status, 2);
  EXPECT_NE(not_a_model.err.find("--rotate is for a 3D model"), std::string::npos)
      << not_a_model.err;
  write_bytes(scratch.path() / "bad.ply", "not a model\n");
  const ChildResult bad = run_to_end(program, {"make", "bad.ply", "-o", "x.png"}, scratch);
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_NE(bad.err.find("bad.ply: not a readable model"), std::string::npos) << bad.err;
  // Checked once for both refused runs, as both name x.png.
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "x.png"));
}

// The pixels of a PNG file, for comparing pictures whose metadata differ.
std::vector<std::uint8_t> pixels(const std::filesystem::path& path) {
  // The function returns a value, so it cannot use ASSERT; a file that fails to read marks the
  // test as failed and the comparison still goes on.
  const testing::PngImage image = testing::read_png(path);
  EXPECT_EQ(image.error, "") << path;
  return image.rgb;
}

TEST(MakeOfAModel, TurntableFramesTurnAboutYAtOneScale) {
  const ScratchDirectory scratch;
  write_bytes(scratch.path() / "block.obj", obj(notched_block()));
  // Ring 6 of 12 is the equator, and segments 0, 6, 12 and 18 of 24 lie on the x and z axes. The
  // mesh therefore reaches its full radius along all three axes, which the comparison with the
  // still below depends on.
  write_bytes(scratch.path() / "sphere.stl", binary_stl(uv_sphere(12, 24)));
  const std::vector<std::string> common = {"--size", "320x200", "--dpi", "40", "--mask"};
  const auto turntable = [&](const std::string& model, const std::string& folder,
                             std::vector<std::string> more) {
    std::vector<std::string> args = {"make", model, "--turntable", "6", "--frames", folder};
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), more.begin(), more.end());
    const ChildResult result = run_to_end(program, args, scratch);
    EXPECT_EQ(result.exit_status, 0) << result.err;
  };
  // The linking mask depends on the depth alone: frame 2 is frame 1 turned 60 degrees more, at
  // the same scale (one fit for every turn), and the frames do differ.
  turntable("block.obj", "plain", {});
  // Six frames are 60 degrees apart, so starting at 60 makes the first frame here the second one
  // of the plain run.
  turntable("block.obj", "turned", {"--rotate", "0,60,0"});
  for (int k = 1; k <= 6; ++k)
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / "plain" /
                                        ("frame-000" + std::to_string(k) + ".png")));
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "plain" / "frame-0007.png"));
  EXPECT_EQ(pixels(scratch.path() / "plain" / "frame-0002.png"),
            pixels(scratch.path() / "turned" / "frame-0001.png"));
  // Without this, a program that ignored both the turntable and --rotate would pass the comparison
  // above.
  EXPECT_NE(pixels(scratch.path() / "plain" / "frame-0001.png"),
            pixels(scratch.path() / "plain" / "frame-0002.png"));
  // A sphere's bounding sphere is its bounding box's fit: frame 1 is the still.
  turntable("sphere.stl", "sphere", {});
  std::vector<std::string> still = {"make", "sphere.stl", "-o", "still.png"};
  still.insert(still.end(), common.begin(), common.end());
  ASSERT_EQ(run_to_end(program, still, scratch).exit_status, 0);
  EXPECT_EQ(pixels(scratch.path() / "sphere" / "frame-0001.png"),
            pixels(scratch.path() / "still.png"));

  // still.png was made just above, so the refusal is about its kind and not about a missing file.
  const ChildResult not_a_model =
      run_to_end(program, {"make", "still.png", "--turntable", "4", "-o", "t.gif"}, scratch);
  EXPECT_EQ(not_a_model.exit_status, 2);
  EXPECT_NE(not_a_model.err.find("--turntable turns one 3D model"), std::string::npos)
      << not_a_model.err;
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "t.gif"));
}

TEST(DepthCommand, FilesAModelNamesAreReadOnlyInItsOwnFolder) {
  // The material library outside the model's folder is a FIFO: opening it would hang the loader.
  const ScratchDirectory scratch;
  std::filesystem::create_directory(scratch.path() / "models");
  // Opening a FIFO for reading waits for a writer, and none ever comes.
  ASSERT_EQ(::mkfifo((scratch.path() / "outside.mtl").c_str(), 0600), 0);
  write_bytes(scratch.path() / "models" / "block.obj",
              "mtllib ../outside.mtl\n" + obj(notched_block()));
  // The limit of 20 seconds turns a hang into a failed test.
  const ChildResult result = run_to_end(program, {"depth", "models/block.obj", "-o", "out.png"},
                                        scratch, testing::Stream::file, std::chrono::seconds(20));
  // Success also shows that a material library out of reach does not make the model itself
  // unusable.
  EXPECT_EQ(result.exit_status, 0) << result.err;
}

}  // namespace
}  // namespace rdot
