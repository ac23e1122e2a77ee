// `motionField` on the field grid: a fading, slightly spreading history of brightness changes,
// written by the mask pass from the same reads of the input (mask_field.h).
#pragma once

namespace fx {

struct MotionInputs {
  float sens = 0.6f;    // "Motion_Sens"
  float decay = 0.92f;  // per-frame history decay
};

// pow(clamp(decay, 0, 0.999), 60 dt): the same fade per second at any frame rate.
float FrameDecay(float motionDecay, float dt);

}  // namespace fx
