// Reads a capture of the window (binary PPM), samples the centre of every screen pixel inside the
// 4:3 letterbox and compares the 320 x 200 colour indices with a picture of rdot_render's
// (--indices). Prints the number of differing pixels from the first compared row down, writes a
// diff PNG (differences in light red) when asked, and exits 0 only when nothing differs.
//
// usage: window_sample CAPTURE.ppm EXPECTED.indices FIRST_ROW [DIFF.png]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "display/palette.h"
#include "platform/png_writer.h"

namespace {

struct Capture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

bool read_ppm(const char* path, Capture& capture) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max_value = 0;
  in >> magic >> capture.width >> capture.height >> max_value;
  if (!in || magic != "P6" || max_value != 255) return false;
  in.get();  // the one whitespace byte before the pixels
  capture.rgb.resize(static_cast<std::size_t>(capture.width) * capture.height * 3);
  in.read(reinterpret_cast<char*>(capture.rgb.data()),
          static_cast<std::streamsize>(capture.rgb.size()));
  return static_cast<std::size_t>(in.gcount()) == capture.rgb.size();
}

int index_of(const unsigned char* rgb) {
  for (int i = 0; i < 16; ++i) {
    const rdot::Rgb& c = rdot::palette[i];
    if (c.red == rgb[0] && c.green == rgb[1] && c.blue == rgb[2]) return i;
  }
  return -1;  // not a palette colour: scaling blended pixels, or something else is shown
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::cerr << "usage: window_sample CAPTURE.ppm EXPECTED.indices FIRST_ROW [DIFF.png]\n";
    return 2;
  }
  Capture capture;
  if (!read_ppm(argv[1], capture)) {
    std::cerr << "window_sample: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::ifstream expected_in(argv[2], std::ios::binary);
  const std::vector<unsigned char> expected((std::istreambuf_iterator<char>(expected_in)), {});
  if (expected.size() != 320u * 200u) {
    std::cerr << "window_sample: " << argv[2] << " is not 64000 bytes\n";
    return 2;
  }
  const int first_row = std::stoi(argv[3]);

  // The same 4:3 rectangle the window host draws into.
  int w = capture.width, h = capture.height;
  if (w * 3 > h * 4) {
    w = h * 4 / 3;
  } else {
    h = w * 3 / 4;
  }
  const int left = (capture.width - w) / 2;
  const int top = (capture.height - h) / 2;

  std::vector<unsigned char> diff(320 * 200, 0);
  int differing = 0;
  for (int y = first_row; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int cx = left + static_cast<int>((x + 0.5) * w / 320);
      const int cy = top + static_cast<int>((y + 0.5) * h / 200);
      const int shown =
          index_of(&capture.rgb[(static_cast<std::size_t>(cy) * capture.width + cx) * 3]);
      if (shown != expected[y * 320 + x]) {
        if (differing < 5) {
          std::cerr << "pixel (" << x << ", " << y << "): window " << shown << ", expected "
                    << int{expected[y * 320 + x]} << "\n";
        }
        ++differing;
        diff[y * 320 + x] = 12;
      } else {
        diff[y * 320 + x] = expected[y * 320 + x] == 0 ? 0 : 8;
      }
    }
  }
  std::cout << differing << "\n";
  if (differing != 0 && argc == 5) {
    const std::string failure = rdot::write_png(argv[4], diff, 320, 200, rdot::PngOptions{});
    if (!failure.empty()) std::cerr << "window_sample: diff not written: " << failure << "\n";
  }
  return differing == 0 ? 0 : 1;
}
