#include "clock.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace vex {

int64_t WallClockNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool HostClockSwitch() {
  static const bool on = std::getenv("FX_VAVI_CLOCK") != nullptr;
  return on;
}

FrameClock::FrameClock() : createdNanos(WallClockNanos()) {}

void FrameClock::Update() { Update(WallClockNanos(), HostClockSwitch()); }

void FrameClock::Update(int64_t wallNanos, bool hostClock) {
  frame += 1;
  if (!hostClock) {
    const float t = static_cast<float>(wallNanos - createdNanos) / 1e6f / 1000.0f;
    deltaTime = t - previousTime;
    time = t;
    previousTime = t;
    return;
  }
  // Follows the host's transport, wrapping every 4096 s; a step never exceeds 0.25 s or goes
  // backwards (NaN gives 0 too).
  const float t = static_cast<float>(std::fmod(hostTime, 4096.0));
  const float d = t - previousTime;
  deltaTime = d > 0.25f ? 0.25f : (d > 0.0f ? d : 0.0f);
  time = t;
  previousTime = t;
}

}  // namespace vex
