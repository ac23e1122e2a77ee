// The frame clock: wall-clock time since construction, or the host's time with FX_VAVI_CLOCK.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "clock.h"

namespace {

TEST(FrameClock, HostClockFollowsTransportWithLimitedSteps) {
  struct Step {
    double host;
    float time, dt;
  };
  const std::vector<Step> steps = {{1.0, 1.0f, 0.25f}, {1.1, 1.1f, 0.1f}, {5.0, 5.0f, 0.25f}, {4.9, 4.9f, 0.0f}};
  vex::FrameClock clock;
  int frame = 0;
  for (const Step& s : steps) {
    clock.hostTime = s.host;
    clock.Update(0, true);
    EXPECT_EQ(clock.frame, ++frame);
    EXPECT_FLOAT_EQ(clock.time, s.time) << "host " << s.host;
    EXPECT_NEAR(clock.deltaTime, s.dt, 1e-6) << "host " << s.host;
  }
}

TEST(FrameClock, HostClockWrapsEvery4096Seconds) {
  vex::FrameClock clock;
  clock.hostTime = 4097.5;
  clock.Update(0, true);
  EXPECT_FLOAT_EQ(clock.time, 1.5f);
  clock.hostTime = -1.5;  // fmod keeps the sign; a step backwards is 0
  clock.Update(0, true);
  EXPECT_FLOAT_EQ(clock.time, -1.5f);
  EXPECT_EQ(clock.deltaTime, 0.0f);
}

TEST(FrameClock, WallClockCountsFromConstruction) {
  vex::FrameClock clock;
  clock.hostTime = 1000.0;  // ignored without the switch
  clock.Update(clock.createdNanos + 2'000'000'000, false);
  EXPECT_EQ(clock.frame, 1);
  EXPECT_FLOAT_EQ(clock.time, 2.0f);
  EXPECT_FLOAT_EQ(clock.deltaTime, 2.0f) << "the first step is the whole time since construction";
  clock.Update(clock.createdNanos + 2'500'000'000, false);
  EXPECT_FLOAT_EQ(clock.time, 2.5f);
  EXPECT_NEAR(clock.deltaTime, 0.5f, 1e-6);
}

TEST(FrameClock, StartValues) {
  vex::FrameClock clock;
  EXPECT_EQ(clock.bpm, 120.0f);
  EXPECT_EQ(clock.barPhase, 0.0f);
  EXPECT_EQ(clock.frame, 0);
}

TEST(FrameClock, SwitchIsReadOncePerProcess) {
  const bool first = vex::HostClockSwitch();
  if (first)
    unsetenv("FX_VAVI_CLOCK");
  else
    setenv("FX_VAVI_CLOCK", "", 1);  // an empty value would switch it on
  EXPECT_EQ(vex::HostClockSwitch(), first);
}

}  // namespace
