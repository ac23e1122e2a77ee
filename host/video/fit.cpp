/*
 * Scales an RGBA picture with swscale and places it centred in a frame of the requested size,
 * either whole inside it or covering it with the overhang cropped. Scale builds and frees its own
 * scaler on each call, then clamps colour to alpha. Fit picks the scale factor, sizes the scaled
 * picture, computes its offset and copies only the rows and columns that land inside the frame.
 */
#include "fit.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vexhost {

namespace {

// Throws std::runtime_error when swscale cannot build a context for the two sizes. Strides are
// width times 4 because both sides are packed RGBA with no row padding.
Image Scale(const Image& source, int width, int height) {
  SwsContext* context = sws_getContext(source.width(), source.height(), AV_PIX_FMT_RGBA, width, height,
                                       AV_PIX_FMT_RGBA, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (!context) throw std::runtime_error("the scaler refused " + std::to_string(source.width()) + "x" +
                                         std::to_string(source.height()) + " to " + std::to_string(width) + "x" +
                                         std::to_string(height));
  Image scaled(width, height);
  const uint8_t* from[] = {source.data()};
  const int fromStride[] = {source.width() * 4};
  uint8_t* to[] = {scaled.data()};
  const int toStride[] = {width * 4};
  sws_scale(context, from, fromStride, 0, source.height(), to, toStride);
  sws_freeContext(context);
  // Rounding inside the filter may leave a channel a step above alpha.
  uint8_t* p = scaled.data();
  // Each colour channel is capped at its own alpha, so every pixel keeps colour no greater than
  // alpha after filtering.
  for (size_t i = 0; i < size_t(width) * height * 4; i += 4)
    for (size_t c = 0; c < 3; ++c) p[i + c] = std::min(p[i + c], p[i + 3]);
  return scaled;
}

}  // namespace

Image Fit(const Image& picture, int width, int height, bool fill) {
  // An exact size match returns the picture as it is, unscaled, even with fill set.
  if (picture.width() == width && picture.height() == height) return picture;
  const double across = double(width) / picture.width();
  const double down = double(height) / picture.height();
  // Example: 200x100 into 100x100 gives across 0.5 and down 1.0. Fitting takes 0.5, so the scaled
  // picture is 100x50 with top 25. Filling takes 1.0, so it is 200x100 with left -50, cropping 50
  // columns from each side.
  const double factor = fill ? std::max(across, down) : std::min(across, down);
  int w = std::max(1, int(std::lround(picture.width() * factor)));
  int h = std::max(1, int(std::lround(picture.height() * factor)));
  // Rounding can leave a side one pixel short of the frame when filling or one over when fitting.
  // The clamp stops that from leaving a gap or a needless overhang.
  w = fill ? std::max(w, width) : std::min(w, width);
  h = fill ? std::max(h, height) : std::min(h, height);
  const Image scaled = Scale(picture, w, h);
  Image framed(width, height);
  const int left = (width - w) / 2;
  const int top = (height - h) / 2;
  // A negative top or left (fill) is clipped here, and the source offset y - top and x0 - left
  // skips the cropped rows and columns.
  for (int y = std::max(0, top); y < std::min(height, top + h); ++y) {
    const int x0 = std::max(0, left);
    const int x1 = std::min(width, left + w);
    std::copy_n(scaled.data() + (size_t(y - top) * w + (x0 - left)) * 4, size_t(x1 - x0) * 4,
                framed.data() + (size_t(y) * width + x0) * 4);
  }
  return framed;
}

}  // namespace vexhost
