// Reads a capture of the window (binary PPM), samples the centre of every screen pixel inside the
// 4:3 letterbox and compares the 320 x 200 colour indices with a picture of rdot_render's
// (--indices). Prints the number of differing pixels from the first compared row down, writes a
// diff PNG (differences in light red) when asked, and exits 0 only when nothing differs.
//
// With --stage it prints the stage of the run the capture shows instead: tile_trial, building,
// finished or other.
//
// usage: window_sample CAPTURE.ppm EXPECTED.indices FIRST_ROW [DIFF.png]
//        window_sample --stage CAPTURE.ppm
#include <iostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "images.h"
#include "platform/screen_png.h"
#include "scratch_directory.h"

int main(int argc, char** argv) {
  using namespace rdot::testing;
  const bool stage = argc == 3 && std::string(argv[1]) == "--stage";
  if (!stage && (argc < 4 || argc > 5)) {
    std::cerr << "usage: window_sample CAPTURE.ppm EXPECTED.indices FIRST_ROW [DIFF.png]\n"
                 "       window_sample --stage CAPTURE.ppm\n";
    return 2;
  }
  const char* capture_path = stage ? argv[2] : argv[1];
  const std::optional<RgbImage> capture = parse_ppm(read_file(capture_path));
  if (!capture) {
    std::cerr << "window_sample: cannot read " << capture_path << "\n";
    return 2;
  }
  if (stage) {
    const char* names[] = {"other", "tile_trial", "building", "finished"};
    std::cout << names[static_cast<int>(shown_stage(screen_indices_in_window(*capture)))] << "\n";
    return 0;
  }
  const std::string expected = read_file(argv[2]);
  if (expected.size() != 320u * 200u) {
    std::cerr << "window_sample: " << argv[2] << " is not 64000 bytes\n";
    return 2;
  }
  const int first_row = std::stoi(argv[3]);

  const std::vector<int> shown = screen_indices_in_window(*capture);
  std::vector<unsigned char> diff(320 * 200, 0);
  int differing = 0;
  for (int y = first_row; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int at = y * 320 + x;
      const int want = static_cast<unsigned char>(expected[at]);
      if (shown[at] != want) {
        if (differing < 5) {
          std::cerr << "pixel (" << x << ", " << y << "): window " << shown[at] << ", expected "
                    << want << "\n";
        }
        ++differing;
        diff[at] = 12;
      } else {
        diff[at] = want == 0 ? 0 : 8;
      }
    }
  }
  std::cout << differing << "\n";
  if (differing != 0 && argc == 5) {
    try {
      rdot::write_png(argv[4], diff, 320, 200, rdot::PngOptions{});
    } catch (const rdot::Error& failure) {
      std::cerr << "window_sample: diff not written: " << failure.what() << "\n";
    }
  }
  return differing == 0 ? 0 : 1;
}
