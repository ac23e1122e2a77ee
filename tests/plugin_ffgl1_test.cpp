// What an FFGL 1.6 host sees of a built plug-in through its exported plugMain: it asks
// capability 4 and initialises with code 1, which makes this process a 1.x session; values
// travel as 0 ... 1, options are standard parameters, names are read as 16 bytes. Built once per
// plug-in library, with that plug-in's table (plugins/<target>.cpp): for the library of FFGL 2
// hosts and for the one built for FFGL 1.6 hosts (<target>-FFGL16, VEX_FFGL16_LIBRARY 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gl_helpers.h"
#include "host.h"
#include "image.h"
#include "plugin_expected.h"
#include "plugin_fixture.h"
#include "sample.h"

namespace {

using vextest::AsFloat;
using vextest::Low;
using vextest::Plugin;
using vextest::Row;

constexpr FFUInt32 kFail = 0xFFFFFFFFu;
constexpr bool kFfgl16Library = VEX_FFGL16_LIBRARY;

const std::vector<Row>& Rows() { return vextest::ThisPlugin().rows; }

// Makes the 1.x handshake as such a host does, before anything else of the test.
void Initialise() {
  ASSERT_EQ(Low(Plugin().CallValue(10, 4)), 1u) << "process OpenGL, which a 1.x host checks first";
  ASSERT_EQ(Low(Plugin().CallValue(1, 0)), 0u) << "FF_INITIALISE";
}

// A row's default as a 1.x host reads it.
float UnitDefault(const Row& r) {
  if (!r.elements.empty()) return r.elements.size() > 1 ? r.def / float(r.elements.size() - 1) : 0.0f;
  return (r.def - r.min) / (r.max - r.min);
}

std::string Display(FFInstanceID instance, FFUInt32 index) {
  const FFMixed answer = Plugin().CallValue(7, index, instance);
  return vextest::IsPointerFailure(answer) ? "<fail>" : static_cast<const char*>(answer.PointerValue);
}

// The display text of a ranged value, as the plug-in writes it.
std::string Shown(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", double(value));
  return text;
}

TEST(Ffgl1, InfoRecordGivesTheVersionTheLibraryIsBuiltFor) {
  auto* info = static_cast<const PluginInfoStruct*>(Plugin().CallValue(0, 0).PointerValue);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->APIMajorVersion, kFfgl16Library ? 1u : 2u);
  EXPECT_EQ(info->APIMinorVersion, kFfgl16Library ? 600u : 1u) << "1.x writes its minor in three digits";
}

// The library built for FFGL 1.6 hosts refuses the FFGL 2 handshake, before and after code 1,
// and says why in its log; code 1 starts it.
TEST(Ffgl1, TheFfgl16LibraryRefusesTheFfgl2Handshake) {
  if (!kFfgl16Library) GTEST_SKIP() << "the library for FFGL 2 hosts takes it";
  testing::internal::CaptureStdout();
  const FFUInt32 first = Low(Plugin().CallValue(34, 0));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(first, kFail);
  EXPECT_NE(log.find(vextest::ThisPlugin().name + ": refused the FFGL 2 handshake (code 34): this library is built "
                                                   "for FFGL 1.6 hosts"),
            std::string::npos)
      << "the log said: " << log;
  EXPECT_EQ(Low(Plugin().CallValue(1, 0)), 0u) << "FF_INITIALISE";
  EXPECT_EQ(Low(Plugin().CallValue(34, 0)), kFail) << "after code 1";
}

// As a host reads the table that reads it before initialising (vexhost --ffgl 1.6 --table-first):
// the library built for FFGL 1.6 hosts answers in 1.x terms from the start: standard parameters
// only, each default the effect's own in 0 ... 1; the library for FFGL 2 hosts gives exactly the
// answers recorded for 2.x hosts. The names fill 16 bytes in both, before code 1 and after it.
TEST(Ffgl1, TableReadBeforeInitialising) {
  std::string error;
  std::unique_ptr<vexhost::Host> host = vexhost::Host::Load(VEX_PLUGIN_PATH, error, nullptr, vexhost::Ffgl::k16,
                                                            vexhost::Order::kTableFirst);
  ASSERT_TRUE(host) << error;
  const std::vector<vexhost::ParamInfo> params = host->Params();
  ASSERT_EQ(params.size(), Rows().size());
  const std::vector<std::string>& recorded = vextest::Ffgl2Recorded();
  auto wasRecorded = [&recorded](const std::string& line) {
    return std::find(recorded.begin(), recorded.end(), line) != recorded.end();
  };
  for (size_t i = 0; i < params.size(); ++i) {
    const Row& r = Rows()[i];
    const vexhost::ParamInfo& p = params[i];
    SCOPED_TRACE(r.name);
    std::string padded = r.name;
    padded.resize(16, '\0');
    EXPECT_EQ(p.field, padded) << "zero-padded in 16 bytes";
    if (kFfgl16Library) {
      EXPECT_EQ(p.type, 10u) << "standard: 1.x has no option type (11)";
      EXPECT_NEAR(p.defaultValue, UnitDefault(r), 1e-6) << "the effect's own default in 0 ... 1";
      continue;
    }
    char line[64];
    const std::string at = "#" + std::to_string(i) + " ";
    EXPECT_TRUE(wasRecorded(at + "5 \"" + p.name + "\"")) << p.name;
    std::snprintf(line, sizeof line, "15 %x", p.type);
    EXPECT_TRUE(wasRecorded(at + line)) << line;
    std::snprintf(line, sizeof line, "6 %x", vexhost::BitsFromFloat(p.defaultValue));
    EXPECT_TRUE(wasRecorded(at + line)) << line;
  }
  vextest::ExpectNamesPadded("after code 1");
}

TEST(Ffgl1, TheFirstInitialiseDecidesTheSessionForTheProcess) {
  Initialise();
  EXPECT_EQ(Low(Plugin().CallValue(34, 0)), kFail) << "a 2.x handshake in a 1.x session";
  EXPECT_EQ(Low(Plugin().CallValue(1, 0)), 0u) << "the same initialise again";
  FFInstanceID instance = vextest::Instantiate(64, 64);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(Low(Plugin().CallValue(2, 0)), 0u);
  EXPECT_EQ(Low(Plugin().CallValue(34, 0)), kFail) << "de-initialising keeps the session";
  EXPECT_EQ(Low(Plugin().CallValue(15, 0)), 10u) << "still a 1.x table";
  EXPECT_EQ(vextest::SetParam(instance, 0, 1.0f), 0u);
  EXPECT_EQ(vextest::GetParam(instance, 0), 1.0f) << "a live instance still speaks 0 ... 1";
  EXPECT_EQ(vextest::Deinstantiate(instance), 0u);
}

// Every parameter as a 1.x host reads it, from the defaults instance and from a live one.
TEST(Ffgl1, EveryParameterIsAStandardOneFrom0To1) {
  Initialise();
  FFInstanceID instance = vextest::Instantiate(64, 64);
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(Low(Plugin().CallValue(4, 0)), Rows().size());
  for (FFUInt32 i = 0; i < Rows().size(); ++i) {
    const Row& r = Rows()[i];
    SCOPED_TRACE(r.name);
    // The host copies 16 bytes (a short allocation is an error under the address sanitizer).
    auto* name = static_cast<const char*>(Plugin().CallValue(5, i).PointerValue);
    ASSERT_NE(name, nullptr);
    char field[16];
    std::memcpy(field, name, sizeof field);
    std::string padded = r.name;
    padded.resize(16, '\0');
    EXPECT_EQ(std::string(field, 16), padded) << "zero-padded in 16 bytes";
    EXPECT_EQ(Low(Plugin().CallValue(15, i)), 10u) << "standard";
    EXPECT_NEAR(AsFloat(Plugin().CallValue(6, i)), UnitDefault(r), 1e-6);
    EXPECT_NEAR(vextest::GetParam(instance, i), UnitDefault(r), 1e-6) << "a new instance starts at the default";
    GetRangeStruct range{i, {-1, -1}};
    EXPECT_EQ(Low(Plugin().CallPointer(41, &range)), 0u);
    EXPECT_EQ(range.range.min, 0.0f);
    EXPECT_EQ(range.range.max, 1.0f);
    EXPECT_EQ(Low(Plugin().CallValue(31, i)), 1u) << "one element, as any standard parameter";
    GetParameterElementStruct element{i, 0};
    EXPECT_EQ(Plugin().CallPointer(35, &element).PointerValue, nullptr);
    EXPECT_EQ(Low(Plugin().CallPointer(36, &element)), kFail);
    const std::string shown = r.elements.empty() ? Shown(r.def) : r.elements[size_t(r.def)];
    EXPECT_EQ(Display(instance, i), shown) << "the display shows the value itself";
  }
  EXPECT_EQ(Plugin().CallValue(5, FFUInt32(Rows().size())).PointerValue, nullptr);
  EXPECT_EQ(vextest::Deinstantiate(instance), 0u);
}

// A value from 0 to 1 lands on the range, or picks the nearest element of an option; what lies
// outside 0 ... 1 is clamped, NaN and infinities are refused and change nothing. The display
// shows the value the effect uses; another instance keeps its own.
TEST(Ffgl1, ValuesMapOntoTheRangeOrPickAnElement) {
  Initialise();
  FFInstanceID a = vextest::Instantiate(64, 64);
  FFInstanceID b = vextest::Instantiate(64, 64);
  ASSERT_TRUE(a && b);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (FFUInt32 i = 0; i < Rows().size(); ++i) {
    const Row& r = Rows()[i];
    SCOPED_TRACE(r.name);
    struct Case {
      float sent;
      float read;         // code 9 after it
      std::string shown;  // code 7 after it
    };
    std::vector<Case> cases;
    if (r.elements.empty()) {
      for (float u : {0.0f, 1.0f, 0.25f, 0.5f}) cases.push_back({u, u, Shown((1 - u) * r.min + u * r.max)});
      cases.push_back({-0.5f, 0.0f, Shown(r.min)});
      cases.push_back({7.0f, 1.0f, Shown(r.max)});
    } else {
      const float last = float(r.elements.size() - 1);
      for (size_t e = 0; e < r.elements.size(); ++e) {
        const float u = float(e) / last;
        for (float off : {0.0f, -0.45f / last, 0.45f / last})
          if (u + off >= 0.0f && u + off <= 1.0f) cases.push_back({u + off, u, r.elements[e]});
      }
      cases.push_back({-3.0f, 0.0f, r.elements.front()});
      cases.push_back({2.0f, 1.0f, r.elements.back()});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sent);
      ASSERT_EQ(vextest::SetParam(a, i, c.sent), 0u);
      EXPECT_NEAR(vextest::GetParam(a, i), c.read, 1e-6);
      EXPECT_EQ(Display(a, i), c.shown);
    }
    for (float bad : {nan, inf, -inf}) EXPECT_EQ(vextest::SetParam(a, i, bad), kFail) << bad;
    EXPECT_NEAR(vextest::GetParam(a, i), cases.back().read, 1e-6) << "a refused value leaves the old one";
    EXPECT_NEAR(vextest::GetParam(b, i), UnitDefault(r), 1e-6) << "the other instance";
  }
  EXPECT_EQ(vextest::Deinstantiate(a), 0u);
  EXPECT_EQ(vextest::Deinstantiate(b), 0u);
}

// Malformed 1.x calls answer failure and change nothing.
TEST(Ffgl1, MalformedCallsFail) {
  Initialise();
  FFInstanceID live = vextest::Instantiate(64, 64);
  FFInstanceID dead = vextest::Instantiate(64, 64);
  ASSERT_TRUE(live && dead);
  ASSERT_EQ(vextest::Deinstantiate(dead), 0u);
  const FFUInt32 count = FFUInt32(Rows().size());
  SetParameterStruct pastTheEnd{count, {}};
  pastTheEnd.NewParameterValue.UIntValue = vextest::Bits(0.5f);
  SetParameterStruct first{0, {}};
  first.NewParameterValue.UIntValue = vextest::Bits(0.5f);
  GetRangeStruct badRange{count, {0, 0}};
  struct Call {
    const char* what;
    FFUInt32 code;
    void* pointer;  // else the value
    FFUInt32 value;
    FFInstanceID instance;
  };
  const std::vector<Call> calls = {
      {"set, null record", 8, nullptr, 0, live},          {"set past the end", 8, &pastTheEnd, 0, live},
      {"set on a dead instance", 8, &first, 0, dead},      {"set without an instance", 8, &first, 0, nullptr},
      {"get past the end", 9, nullptr, count, live},      {"get on a dead instance", 9, nullptr, 0, dead},
      {"default past the end", 6, nullptr, count, nullptr}, {"type past the end", 15, nullptr, count, nullptr},
      {"range, null record", 41, nullptr, 0, nullptr},     {"range past the end", 41, &badRange, 0, nullptr},
      {"elements past the end", 31, nullptr, count, nullptr},
  };
  const float before = vextest::GetParam(live, 0);
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    const bool pointer = c.code == 8 || c.code == 41;
    const FFMixed answer = pointer ? Plugin().CallPointer(c.code, c.pointer, c.instance)
                                   : Plugin().CallValue(c.code, c.value, c.instance);
    EXPECT_EQ(Low(answer), kFail);
  }
  EXPECT_EQ(vextest::GetParam(live, 0), before);
  EXPECT_EQ(vextest::Deinstantiate(live), 0u);
}

// A 1.x host never sends FF_SET_TIME: the effect runs on its own clock and still moves. Two
// frames of a still picture some time apart differ (the band jitter steps with time).
TEST(Ffgl1, WithoutHostTimeTheEffectStillMoves) {
  if (vextest::ThisPlugin().code != "ZK31") GTEST_SKIP() << "the example effect does not move with time";
  vextest::Gl();
  std::string error;
  std::unique_ptr<vexhost::Host> host = vexhost::Host::Load(VEX_PLUGIN_PATH, error, nullptr, vexhost::Ffgl::k16);
  ASSERT_TRUE(host) << error;
  std::unique_ptr<vexhost::Instance> instance = host->Instantiate(160, 90, error);
  ASSERT_TRUE(instance) << error;
  const vexhost::InputTexture input(vexhost::SampleFrame(160, 90, 0));
  const vexhost::OutputTarget output(160, 90);
  std::vector<vexhost::Image> frames;
  for (int i = 0; i < 2; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(instance->Process(input, output), 0u);
    frames.push_back(output.Read());
  }
  EXPECT_GT(vexhost::Compare(frames[0], frames[1], 2).over, 100) << "pixels that moved in 0.3 s";
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  instance.reset();
}

// No time and no beat from the host: the bar runs on the instance's own clock at 120 bpm, a beat
// every 0.5 s from the instance's making, and about every other beat zooms in its first third.
// Band jitter and streaks off, so that nothing but the pulse moves a still picture. Frames of
// "Pulse" 1 drawn just after the start of beat after beat: some differ from the picture of
// "Pulse" 0, some do not. Frames take long on a loaded machine, so each is drawn when the clock
// is at the moment wanted (the frame reads the clock as it starts); one that starts too late
// into its beat is drawn, so the bars are counted, but not judged.
TEST(Ffgl1, PulseMovesWithoutAHostBeat) {
  if (vextest::ThisPlugin().code != "ZK31") GTEST_SKIP() << "the example effect has no pulse";
  vextest::Gl();
  std::string error;
  std::unique_ptr<vexhost::Host> host = vexhost::Host::Load(VEX_PLUGIN_PATH, error, nullptr, vexhost::Ffgl::k16);
  ASSERT_TRUE(host) << error;
  const std::vector<vexhost::ParamInfo> params = host->Params();
  const vexhost::ParamInfo* jag = vexhost::FindParam(params, "Jag");
  const vexhost::ParamInfo* streaks = vexhost::FindParam(params, "Streaks");
  const vexhost::ParamInfo* pulse = vexhost::FindParam(params, "Pulse");
  ASSERT_TRUE(jag && streaks && pulse);
  const vexhost::InputTexture input(vexhost::SampleFrame(64, 36, 0));
  const vexhost::OutputTarget output(64, 36);
  std::unique_ptr<vexhost::Instance> still = host->Instantiate(64, 36, error);
  ASSERT_TRUE(still) << error;
  const auto start = std::chrono::steady_clock::now();  // just before the instance's own
  std::unique_ptr<vexhost::Instance> pulsing = host->Instantiate(64, 36, error);
  ASSERT_TRUE(pulsing) << error;
  auto draw = [&](vexhost::Instance& instance, float value, vexhost::Image& drawn) {
    // As 1.6 hosts do: every value before every frame.
    ASSERT_TRUE(instance.SetParam(jag->index, 0.0f) && instance.SetParam(streaks->index, 0.0f) &&
                instance.SetParam(pulse->index, value));
    ASSERT_EQ(instance.Process(input, output), 0u);
    drawn = output.Read();
  };
  auto seconds = [&start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  vexhost::Image reference, frame;
  for (int warm = 0; warm < 3; ++warm) draw(*still, 0.0f, reference);
  std::string zoomed, quiet;
  for (int beat = 1; beat < 24 && (zoomed.empty() || quiet.empty()); ++beat) {
    const double moment = beat * 0.5 + 0.04;  // the zoom lasts the first 0.175 s of a beat
    if (seconds() > moment) continue;
    std::this_thread::sleep_until(start + std::chrono::duration<double>(moment));
    const double asked = seconds();
    draw(*pulsing, 1.0f, frame);
    if (asked > moment + 0.08) continue;  // the thread woke too late: not judged
    (vexhost::Compare(frame, reference, 2).over > 10 ? zoomed : quiet) += " " + std::to_string(beat);
  }
  EXPECT_FALSE(zoomed.empty()) << "Pulse 1 drew as Pulse 0 early in the beats" << quiet;
  EXPECT_FALSE(quiet.empty()) << "Pulse 1 apart from Pulse 0 early in the beats" << zoomed;
  std::printf("beats that zoomed:%s; beats that did not:%s\n", zoomed.c_str(), quiet.c_str());
  draw(*still, 0.0f, frame);
  EXPECT_EQ(vexhost::Compare(frame, reference, 2).over, 0) << "nothing but the pulse moves the picture";
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  pulsing.reset();
  still.reset();
}

// A 1.6 host meets a new size by making the instance again and sends no values with it: the new
// instance starts at the defaults and draws at the new size.
TEST(Ffgl1, ANewSizeIsANewInstanceAtTheDefaults) {
  vextest::Gl();
  std::string error;
  std::unique_ptr<vexhost::Host> host = vexhost::Host::Load(VEX_PLUGIN_PATH, error, nullptr, vexhost::Ffgl::k16);
  ASSERT_TRUE(host) << error;
  std::unique_ptr<vexhost::Instance> instance = host->Instantiate(64, 36, error);
  ASSERT_TRUE(instance) << error;
  ASSERT_TRUE(instance->SetParam(0, 1.0f));
  ASSERT_TRUE(instance->Resize(96, 54));
  EXPECT_NEAR(instance->GetParam(0).value_or(-1.0f), UnitDefault(Rows()[0]), 1e-6);
  const vexhost::InputTexture input(vexhost::SampleFrame(96, 54, 0));
  const vexhost::OutputTarget output(96, 54);
  EXPECT_EQ(instance->Process(input, output), 0u);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  instance.reset();
}

}  // namespace
