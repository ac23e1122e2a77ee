// The values that describe the current frame of one effect object: shader time, time step,
// frame number, output size and the host's tempo. They reach every effect shader as the
// default uniforms `time`, `deltaTime`, `frame`, `resolution`, `bpm`, `phase`.
#pragma once

#include <cstdint>

namespace vex {

struct FrameClock {
  FrameClock();

  // Start of every frame: frame += 1, then time and time step from the wall clock since
  // construction, or, when FX_VAVI_CLOCK is in the environment, from the host time.
  void Update();
  // The same with an explicit wall-clock reading (nanoseconds) and switch, for tests.
  void Update(int64_t wallNanos, bool hostClock);

  double hostTime = 0.0;  // seconds, as the host sent it
  float bpm = 120.0f;
  float barPhase = 0.0f;
  int64_t createdNanos;
  int32_t frame = 0;
  float time = 0.0f;
  float deltaTime = 0.0f;
  float previousTime = 0.0f;
};

// Read once per process, on the first clock update of any object.
bool HostClockSwitch();
int64_t WallClockNanos();

}  // namespace vex
