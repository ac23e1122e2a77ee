// The values that describe the current frame of one plug-in object: shader time, time step,
// frame number and the host's time and tempo. They reach every effect shader as the default
// uniforms `time`, `deltaTime`, `frame`, `bpm`, `phase`.
#pragma once

#include <cstdint>

namespace ffgl {

// Hosts disagree on the unit of their set-time value: most send seconds, the most widely used
// one sends milliseconds. The unit is read from how fast the host's time runs against the
// monotonic clock over the first frames. Until the evidence is clear the value counts as
// seconds, so a host that sends seconds sees no difference at all.
class HostTimeUnit {
 public:
  // Once per frame: the host's latest value and the monotonic clock at that frame.
  void Observe(double hostValue, int64_t monoNanos);
  // 1 for seconds, 1000 for milliseconds.
  double Divisor() const { return divisor_; }
  bool Decided() const { return decided_; }

 private:
  static constexpr int kRatios = 31;
  double ratios_[kRatios] = {};  // host advance per monotonic second, latest steps
  int steps_ = 0;
  double evidence_ = 0.0;  // monotonic seconds covered by counted steps
  bool havePrevious_ = false;
  double previousValue_ = 0.0;
  int64_t previousNanos_ = 0;
  bool decided_ = false;
  double divisor_ = 1.0;
};

constexpr double kBeatsPerBar = 4.0;

struct FrameClock {
  FrameClock();

  // The host's beat information; from the first on, the bar phase is the host's alone.
  void SetBeat(float hostBpm, float hostBarPhase);

  // Start of every frame: frame += 1, the host time's unit, then time and time step from the
  // monotonic clock since construction or, when FX_VAVI_CLOCK is in the environment, from the
  // host time. Until the host sends beat information the bar phase runs from that time at bpm.
  void Update();
  // The same with an explicit monotonic reading (nanoseconds) and switch, for tests.
  void Update(int64_t monoNanos, bool hostClock);
  // The host's time in seconds, whatever unit it sends.
  double HostSeconds() const { return hostValue / unit.Divisor(); }

  double hostValue = 0.0;  // as the host sent it
  HostTimeUnit unit;
  float bpm = 120.0f;
  float barPhase = 0.0f;
  bool hostBeat = false;  // whether the host has sent beat information
  int64_t createdNanos;
  int32_t frame = 0;
  float time = 0.0f;
  float deltaTime = 0.0f;
  // Kept in double: after a day a float count of seconds moves in 8 ms stairs.
  double previousTime = 0.0;
};

// Read once per process, on the first clock update of any object.
bool HostClockSwitch();
int64_t MonotonicNanos();

}  // namespace ffgl
