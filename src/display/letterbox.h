// Where a window shows the screen's picture: the largest 4:3 rectangle that fits, centred, with
// black bars on the two other sides. The window host draws into it and the window tests sample it,
// so both use this one definition.
#pragma once

namespace rdot {

struct PictureArea {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The 4:3 area inside a window of the given size in pixels, whatever the picture's own size
// (320 x 200 and 640 x 200 alike are shown at 4:3). Divisions round down.
constexpr PictureArea letterbox(int window_width, int window_height) {
  PictureArea area{0, 0, window_width, window_height};
  if (window_width * 3 > window_height * 4) {
    area.width = window_height * 4 / 3;
  } else {
    area.height = window_width * 3 / 4;
  }
  area.left = (window_width - area.width) / 2;
  area.top = (window_height - area.height) / 2;
  return area;
}

}  // namespace rdot
