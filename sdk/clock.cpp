#include "clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace ffgl {

namespace {
// Values a host sends before its clock runs (an uninitialised double such as -6.3e66) lie
// outside this range; milliseconds since 1970 still fit.
constexpr double kLargestHostValue = 1e15;
// Enough monotonic time and steps that one slow or fast frame cannot decide.
constexpr double kEvidenceSeconds = 0.5;
constexpr int kEvidenceSteps = 8;
// Halfway between 1 (seconds) and 1000 (milliseconds) on a log scale: a host may run its
// transport slower or faster than real time by a large factor and still be read right.
constexpr double kMillisecondRatio = 31.622776601683793;
}  // namespace

void HostTimeUnit::Observe(double hostValue, int64_t monoNanos) {
  if (decided_) return;
  const bool valid = std::isfinite(hostValue) && hostValue >= 0.0 && hostValue < kLargestHostValue;
  // Only steps where the host time moves forward say anything about its unit: a host that
  // stands still, jumps back or sends garbage is waited out.
  if (valid && havePrevious_ && hostValue > previousValue_ && monoNanos > previousNanos_) {
    const double seconds = static_cast<double>(monoNanos - previousNanos_) * 1e-9;
    ratios_[steps_ % kRatios] = (hostValue - previousValue_) / seconds;
    ++steps_;
    evidence_ += seconds;
    if (steps_ >= kEvidenceSteps && evidence_ >= kEvidenceSeconds) {
      // The median: a seek or a stalled frame among the steps does not move it.
      const int n = std::min(steps_, kRatios);
      std::nth_element(ratios_, ratios_ + n / 2, ratios_ + n);
      divisor_ = ratios_[n / 2] > kMillisecondRatio ? 1000.0 : 1.0;
      decided_ = true;
    }
  }
  havePrevious_ = valid;
  previousValue_ = hostValue;
  previousNanos_ = monoNanos;
}

int64_t MonotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool HostClockSwitch() {
  static const bool on = std::getenv("FX_VAVI_CLOCK") != nullptr;
  return on;
}

FrameClock::FrameClock() : createdNanos(MonotonicNanos()) {}

void FrameClock::SetBeat(float hostBpm, float hostBarPhase) {
  bpm = hostBpm;
  barPhase = hostBarPhase;
  hostBeat = true;
}

void FrameClock::Update() { Update(MonotonicNanos(), HostClockSwitch()); }

void FrameClock::Update(int64_t monoNanos, bool hostClock) {
  // Wraps instead of overflowing after 2^31 frames (a year at 60 frames per second).
  frame = static_cast<int32_t>(static_cast<uint32_t>(frame) + 1u);
  unit.Observe(hostValue, monoNanos);
  double t;
  if (!hostClock) {
    // Time and step in double precision; only the values the shader gets are rounded.
    t = static_cast<double>(monoNanos - createdNanos) * 1e-9;
    deltaTime = static_cast<float>(t - previousTime);
    time = static_cast<float>(t);
  } else {
    // Follows the host's transport, wrapping every 4096 s; a step never exceeds 0.25 s or goes
    // backwards (NaN gives 0 too).
    const float h = static_cast<float>(std::fmod(HostSeconds(), 4096.0));
    const float d = h - static_cast<float>(previousTime);
    deltaTime = d > 0.25f ? 0.25f : (d > 0.0f ? d : 0.0f);
    time = h;
    t = h;
  }
  previousTime = t;
  // Without a host beat the bar runs on this clock, so what follows the beat moves in hosts that
  // send none (FFGL 1.x hosts among them). 4096 s are whole bars at 120 bpm: the wrap keeps the phase.
  if (!hostBeat) {
    const double bars = t * bpm / (60.0 * kBeatsPerBar);
    barPhase = std::isfinite(bars) ? static_cast<float>(bars - std::floor(bars)) : 0.0f;
  }
}

}  // namespace ffgl
