// The built-in sample clip: a keyed person on a transparent background, drawn procedurally so the
// host needs no footage. The figure steps from foot to foot, swings one arm and waves the other;
// once a loop it steps sideways, stops, turns, steps back, stops and turns again, so effects that
// follow the body have starts and stops to react to.
#pragma once

#include "image.h"

namespace vexhost {

// Frames in one loop of the clip; frame n and n + kSampleLoop are the same picture.
constexpr int kSampleLoop = 96;
// The sideways step: it starts at kStepStart and stops at kStepStop.
constexpr int kStepStart = 24;
constexpr int kStepStop = 40;

// Frame `frame` of the clip at any size, premultiplied RGBA, top-down rows. The figure stands on
// the lower edge region, centred, about 80% of the picture height tall.
Image SampleFrame(int width, int height, int frame);

}  // namespace vexhost
