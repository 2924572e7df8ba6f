// What happens to stereograms on their way to a user, applied in the tests: resizing with a proper
// filter, noise, JPEG compression, a dithered small palette, a blur, a window on a plain desktop.
// And a third generator beside ours and netpbm's: the textbook copy-style stereogram.
#pragma once

#include <string>
#include <vector>

#include "reveal_fixtures.h"

namespace rdot::testing {

// A random strip repeated along each row with a shift per pixel: pixel x of depth z links
// x - s / 2 to x - s / 2 + s, s = far - (far - near) z, and the right end copies the left.
// Random RGB dots (several pixels wide when dot > 1).
RasterPicture copy_style_stereogram(const DepthTruth& depth, int far, int near, unsigned seed,
                                    int dot = 1);

// Resampled to round(width * factor) x round(height * factor) by a separable filter that widens
// with the factor when shrinking (Lanczos 3), as image viewers do.
RasterPicture resized(const RasterPicture& picture, double factor);
// Resampled by taking the nearest pixel, as a browser's zoom or a naive tool does: copies fall
// on whole pixels that jump by one here and there.
RasterPicture resized_nearest(const RasterPicture& picture, double factor);
// The depth resized as the picture: nearest neighbour.
DepthTruth resized(const DepthTruth& depth, double factor);
// Gaussian noise of the given sigma on every sample.
RasterPicture with_noise(const RasterPicture& picture, double sigma, unsigned seed);
// Gaussian blur of the given sigma.
RasterPicture blurred(const RasterPicture& picture, double sigma);
// Compressed as JPEG at the given quality (libjpeg-turbo, 4:2:0) and decoded again.
RasterPicture jpeg_round_trip(const RasterPicture& picture, int quality);
// Reduced to 64 colours (4 levels a channel) by Floyd-Steinberg error diffusion.
RasterPicture dithered_64(const RasterPicture& picture);
// The picture as a screenshot: a plain desktop around a window whose frame is `frame` pixels
// wide, with a title bar (with a few marks like buttons and a title) above the picture. x0 and y0
// receive where the picture lies.
RasterPicture on_desktop(const RasterPicture& picture, int& x0, int& y0);

// One channel; any picture as RGB.
RasterPicture as_rgb(const RasterPicture& picture);

}  // namespace rdot::testing
