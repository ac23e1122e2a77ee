/*
 * Scales the per-frame decay to the frame's length: 0.92 at dt 1/30 gives about 0.846.
 */
#include "motion_field.h"

#include <algorithm>
#include <cmath>

namespace fx {

float FrameDecay(float motionDecay, float dt) {
  const double d = std::clamp(static_cast<double>(motionDecay), 0.0, 0.999);
  return static_cast<float>(std::pow(d, 60.0 * static_cast<double>(dt)));
}

}  // namespace fx
