// Pictures of another shape than the output: scaled with their aspect kept.
#pragma once

#include "image.h"

namespace vexhost {

// A premultiplied picture scaled to `width` x `height` with its aspect kept: whole and centred
// with transparent margins, or with `fill` covering the frame, the overhang cropped evenly from
// both sides. A picture of the frame's size comes back unchanged. Scaling works on premultiplied
// colour, so the colour of transparent pixels never bleeds into a soft edge.
Image Fit(const Image& premultiplied, int width, int height, bool fill);

}  // namespace vexhost
