// The frame clock: monotonic time since construction, or the host's time with FX_VAVI_CLOCK;
// the host time's unit read from how the host's clock runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "clock.h"

namespace {

constexpr int64_t kSecond = 1'000'000'000;

TEST(FrameClock, HostClockFollowsTransportWithLimitedSteps) {
  struct Step {
    double host;
    float time, dt;
  };
  const std::vector<Step> steps = {{1.0, 1.0f, 0.25f}, {1.1, 1.1f, 0.1f}, {5.0, 5.0f, 0.25f}, {4.9, 4.9f, 0.0f}};
  ffgl::FrameClock clock;
  int frame = 0;
  for (const Step& s : steps) {
    clock.hostValue = s.host;
    clock.Update(0, true);
    EXPECT_EQ(clock.frame, ++frame);
    EXPECT_FLOAT_EQ(clock.time, s.time) << "host " << s.host;
    EXPECT_NEAR(clock.deltaTime, s.dt, 1e-6) << "host " << s.host;
  }
}

TEST(FrameClock, HostClockWrapsEvery4096Seconds) {
  ffgl::FrameClock clock;
  clock.hostValue = 4097.5;
  clock.Update(0, true);
  EXPECT_FLOAT_EQ(clock.time, 1.5f);
  clock.hostValue = -1.5;  // fmod keeps the sign; a step backwards is 0
  clock.Update(0, true);
  EXPECT_FLOAT_EQ(clock.time, -1.5f);
  EXPECT_EQ(clock.deltaTime, 0.0f);
}

TEST(FrameClock, MonotonicClockCountsFromConstruction) {
  ffgl::FrameClock clock;
  clock.hostValue = 1000.0;  // ignored without the switch
  clock.Update(clock.createdNanos + 2 * kSecond, false);
  EXPECT_EQ(clock.frame, 1);
  EXPECT_FLOAT_EQ(clock.time, 2.0f);
  EXPECT_FLOAT_EQ(clock.deltaTime, 2.0f) << "the first step is the whole time since construction";
  clock.Update(clock.createdNanos + 2'500'000'000, false);
  EXPECT_FLOAT_EQ(clock.time, 2.5f);
  EXPECT_NEAR(clock.deltaTime, 0.5f, 1e-6);
}

// A show that runs for days: the step stays the frame's length and the time is the exact time
// rounded once to float (its own precision after a week is 1/16 s).
TEST(FrameClock, StepsStayExactInLongShows) {
  const int64_t frameNanos = kSecond / 60;
  for (int64_t hours : {24, 39, 24 * 7}) {
    SCOPED_TRACE(hours);
    ffgl::FrameClock clock;
    const int64_t start = clock.createdNanos + hours * 3600 * kSecond;
    clock.Update(start, false);
    for (int n = 1; n <= 8; ++n) {
      const int64_t now = start + n * frameNanos;
      clock.Update(now, false);
      EXPECT_NEAR(clock.deltaTime, 1.0 / 60, 1e-6) << "frame " << n;
      EXPECT_EQ(clock.time, static_cast<float>(static_cast<double>(now - clock.createdNanos) * 1e-9));
    }
  }
}

// Until the host sends beat information the bar runs on the clock's own time at the stored
// tempo (a bar is four beats); from the first beat information on, the phase is the host's and
// stays as the host left it.
TEST(FrameClock, BarPhaseRunsOnTheClockUntilTheHostSendsABeat) {
  struct Step {
    double seconds;  // the monotonic time since construction, or the host time with the switch
    bool hostClock;
    float beatBpm, beatPhase;  // beat information sent before the frame when beatBpm > 0
    float phase;              // the bar phase of the frame
  };
  const std::vector<std::vector<Step>> runs = {
      {{0.5, false, 0, 0, 0.25f}, {1.0, false, 0, 0, 0.5f}, {2.5, false, 0, 0, 0.25f}, {3.9, false, 0, 0, 0.95f}},
      {{1.0, true, 0, 0, 0.5f}, {4097.0, true, 0, 0, 0.5f}, {1.25, true, 0, 0, 0.625f}},
      {{0.5, false, 0, 0, 0.25f}, {1.0, false, 90, 0.7f, 0.7f}, {3.0, false, 0, 0, 0.7f}, {4.0, false, 60, 0.1f, 0.1f}},
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    ffgl::FrameClock clock;
    for (const Step& s : runs[r]) {
      SCOPED_TRACE(testing::Message() << "run " << r << " at " << s.seconds << " s");
      if (s.beatBpm > 0) clock.SetBeat(s.beatBpm, s.beatPhase);
      clock.hostValue = s.seconds;
      clock.Update(clock.createdNanos + static_cast<int64_t>(s.seconds * kSecond), s.hostClock);
      EXPECT_NEAR(clock.barPhase, s.phase, 1e-6);
    }
  }
}

TEST(FrameClock, StartValues) {
  ffgl::FrameClock clock;
  EXPECT_EQ(clock.bpm, 120.0f);
  EXPECT_EQ(clock.barPhase, 0.0f);
  EXPECT_EQ(clock.frame, 0);
  EXPECT_EQ(clock.HostSeconds(), 0.0);
}

TEST(FrameClock, SwitchIsReadOncePerProcess) {
  const bool first = ffgl::HostClockSwitch();
  if (first)
    unsetenv("FX_VAVI_CLOCK");
  else
    setenv("FX_VAVI_CLOCK", "", 1);  // an empty value would switch it on
  EXPECT_EQ(ffgl::HostClockSwitch(), first);
}

// ---------------------------------------------------------------- the host time's unit

struct Host {
  const char* what;
  std::vector<double> values;  // host values on successive frames
  double frameSeconds;         // monotonic time between frames
  double divisor;              // the unit expected after the last frame
};

// Real time in milliseconds from `start` on, `n` frames of `frame` seconds.
std::vector<double> Milliseconds(double start, int n, double frame) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(start + i * frame * 1000.0);
  return v;
}

std::vector<double> Seconds(double start, int n, double frame) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(start + i * frame);
  return v;
}

std::vector<double> Join(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(HostTimeUnit, IsReadFromHowTheHostTimeRuns) {
  // A log of the most widely used host's values, then more of the same pace.
  const std::vector<double> logged =
      Join({57945.2, 58008, 58101.1, 58192.7}, Milliseconds(58280, 40, 0.085));
  const std::vector<Host> hosts = {
      {"seconds at 60 fps", Seconds(3.0, 60, 1.0 / 60), 1.0 / 60, 1},
      {"milliseconds, as logged", logged, 0.085, 1000},
      {"milliseconds at 60 fps", Milliseconds(0, 60, 1.0 / 60), 1.0 / 60, 1000},
      // The margins either way: a transport 20 times faster than real time in seconds, 20 times
      // slower in milliseconds.
      {"seconds at 20 times real time", Seconds(0, 60, 20.0 / 60), 1.0 / 60, 1},
      {"milliseconds at 1/20 of real time", Milliseconds(0, 60, 1.0 / 60 / 20), 1.0 / 60, 1000},
      {"paused at start, then milliseconds", Join(std::vector<double>(90, 1200.0), Milliseconds(1200, 60, 1.0 / 60)),
       1.0 / 60, 1000},
      {"paused at start, then seconds", Join(std::vector<double>(90, 0.0), Seconds(0, 60, 1.0 / 60)), 1.0 / 60, 1},
      {"garbage first, then milliseconds", Join({-6.3e66, -6.3e66}, Milliseconds(500, 60, 1.0 / 60)), 1.0 / 60, 1000},
      {"garbage first, then seconds", Join({-6.3e66, 1e300}, Seconds(0.5, 60, 1.0 / 60)), 1.0 / 60, 1},
      {"seconds with a seek of a minute", Join(Seconds(0, 20, 1.0 / 60), Seconds(60, 40, 1.0 / 60)), 1.0 / 60, 1},
      {"seconds, looping every 10 frames", [] {
         std::vector<double> v;
         for (int i = 0; i < 90; ++i) v.push_back((i % 10) / 60.0);
         return v;
       }(),
       1.0 / 60, 1},
      {"never advances", std::vector<double>(200, 42.0), 1.0 / 60, 1},
      {"milliseconds for too short a time to tell", Milliseconds(0, 6, 1.0 / 60), 1.0 / 60, 1},
  };
  for (const Host& h : hosts) {
    SCOPED_TRACE(h.what);
    ffgl::FrameClock clock;
    const int64_t frame = static_cast<int64_t>(h.frameSeconds * 1e9);
    int64_t now = clock.createdNanos;
    for (double v : h.values) {
      clock.hostValue = v;
      clock.Update(now += frame, false);
    }
    EXPECT_EQ(clock.unit.Divisor(), h.divisor);
    EXPECT_EQ(clock.HostSeconds(), h.values.back() / h.divisor);
  }
}

// With FX_VAVI_CLOCK a host sending milliseconds gets its time in seconds once the unit is
// clear: the step is the frame's length, not the 0.25 s limit, and the time no longer wraps
// every 4.1 s. A host sending seconds gets exactly the designed values from the first frame.
TEST(HostTimeUnit, HostClockGetsSeconds) {
  for (double divisor : {1.0, 1000.0}) {
    SCOPED_TRACE(divisor);
    ffgl::FrameClock clock;
    int64_t now = clock.createdNanos;
    const int from = divisor == 1.0 ? 1 : 40;  // milliseconds are clear after half a second
    for (int i = 0; i < 120; ++i) {
      const double seconds = 10.0 + i / 60.0;
      clock.hostValue = seconds * divisor;
      clock.Update(now += kSecond / 60, true);
      if (i < from) continue;
      EXPECT_EQ(clock.time, static_cast<float>(seconds)) << "frame " << i;
      EXPECT_NEAR(clock.deltaTime, 1.0 / 60, 1e-5) << "frame " << i;
    }
  }
}

}  // namespace
