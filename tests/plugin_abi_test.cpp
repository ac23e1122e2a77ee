// What a host sees of a built plug-in through its exported plugMain: identity, capabilities,
// the parameter table, instances, and the answers to bad input. Built once per plug-in library,
// with that library's identity and table (plugins/<target>.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "float_target.h"
#include "gl_helpers.h"
#include "plugin_expected.h"
#include "plugin_fixture.h"
#include "sample.h"
#include "vex_version.h"

namespace {

using vextest::AsFloat;
using vextest::Low;
using vextest::Plugin;

constexpr FFUInt32 kFail = 0xFFFFFFFFu;

// The shader time follows the host time, so two instances fed the same times draw the same
// picture; set before the plug-in is loaded.
const bool vaviClock = [] {
  static char setting[] = "FX_VAVI_CLOCK=1";
  return putenv(setting) == 0;
}();

TEST(Identity, InfoRecords) {
  auto* info = static_cast<const PluginInfoStruct*>(Plugin().CallValue(0, 0).PointerValue);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->APIMajorVersion, 2u);
  EXPECT_EQ(info->APIMinorVersion, 1u);
  const vextest::Expected& expected = vextest::ThisPlugin();
  EXPECT_EQ(std::string(info->PluginUniqueID, 4), expected.code);
  std::string name = expected.name;
  name.resize(16, '\0');
  EXPECT_EQ(std::string(info->PluginName, 16), name) << "zero-padded";
  EXPECT_EQ(info->PluginType, 0u);

  auto* extended = static_cast<const PluginExtendedInfoStruct*>(Plugin().CallValue(13, 0).PointerValue);
  ASSERT_NE(extended, nullptr);
  EXPECT_EQ(extended->PluginMajorVersion, unsigned(VEX_VERSION_MAJOR));  // the project's version
  EXPECT_EQ(extended->PluginMinorVersion, unsigned(VEX_VERSION_MINOR));
  EXPECT_STREQ(extended->Description, "");
  EXPECT_STREQ(extended->About, "");
  EXPECT_EQ(extended->FreeFrameExtendedDataSize, 0u);
  EXPECT_EQ(extended->FreeFrameExtendedDataBlock, nullptr);

  EXPECT_EQ(Low(Plugin().CallValue(34, 0)), 0u) << "FF_INITIALISE_V2";
  EXPECT_EQ(Low(Plugin().CallValue(1, 0)), kFail) << "a 1.x initialise after the 2.x handshake";
  EXPECT_EQ(Low(Plugin().CallValue(34, 0)), 0u) << "the 2.x session holds";
  EXPECT_EQ(Plugin().CallValue(33, 0).PointerValue, nullptr) << "no short name";
}

TEST(Identity, Capabilities) {
  const std::vector<std::pair<FFUInt32, FFUInt32>> caps = {{4, 1}, {5, 1},  {10, 1}, {11, 1}, {16, 0},
                                                           {0, 0}, {3, 0},  {15, 0}, {99, 0}};
  for (const auto& [code, answer] : caps) EXPECT_EQ(Low(Plugin().CallValue(10, code)), answer) << "cap " << code;
}

TEST(Identity, SetLogCallbackAcceptsNull) {
  EXPECT_TRUE(Plugin().SetLogCallback(nullptr));
  EXPECT_TRUE(Plugin().SetLogCallback([](const char*) {}));
  EXPECT_TRUE(Plugin().SetLogCallback(nullptr));
}

using vextest::Row;

const std::vector<Row>& Expected() { return vextest::ThisPlugin().rows; }

std::string DisplayName(FFInstanceID instance, FFUInt32 index) {
  char buffer[64] = {};
  GetStringStruct request{index, {buffer, sizeof buffer - 1}};
  if (Low(Plugin().CallPointer(51, &request, instance)) != 0) return "<fail>";
  return buffer;
}

// Checks the whole table; `instance` is 0 for the defaults-instance queries.
void CheckTable(FFInstanceID instance) {
  const auto& rows = Expected();
  ASSERT_EQ(Low(Plugin().CallValue(4, 0, instance)), rows.size());
  for (FFUInt32 i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    auto* name = static_cast<const char*>(Plugin().CallValue(5, i, instance).PointerValue);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, r.name);
    const bool option = !r.elements.empty();
    EXPECT_EQ(Low(Plugin().CallValue(15, i, instance)), option ? 11u : 10u);
    EXPECT_EQ(AsFloat(Plugin().CallValue(6, i, instance)), r.def);
    GetRangeStruct range{i, {-1, -1}};
    EXPECT_EQ(Low(Plugin().CallPointer(41, &range, instance)), 0u);
    EXPECT_EQ(range.range.min, r.min);
    EXPECT_EQ(range.range.max, r.max);
    EXPECT_EQ(Low(Plugin().CallValue(31, i, instance)), option ? r.elements.size() : 1u);
    for (FFUInt32 e = 0; e < r.elements.size(); ++e) {
      GetParameterElementStruct element{i, e};
      auto* text = static_cast<const char*>(Plugin().CallPointer(35, &element, instance).PointerValue);
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, r.elements[e]);
      EXPECT_EQ(AsFloat(Plugin().CallPointer(36, &element, instance)), static_cast<float>(e));
    }
    EXPECT_EQ(Low(Plugin().CallValue(32, i, instance)), 0u) << "standard usage";
    EXPECT_EQ(Low(Plugin().CallValue(45, i, instance)), 1u) << "visible";
    EXPECT_EQ(DisplayName(instance, i), r.display);
    if (instance) {
      EXPECT_EQ(vextest::GetParam(instance, i), r.def) << "a new instance starts at the defaults";
    }
  }
}

TEST(Parameters, TableFromTheDefaultsInstance) { CheckTable(nullptr); }

TEST(Parameters, TableFromALiveInstance) {
  FFInstanceID instance = vextest::Instantiate(320, 180);
  ASSERT_NE(instance, nullptr);
  CheckTable(instance);
  EXPECT_EQ(vextest::Deinstantiate(instance), 0u);
}

// A host's buffer holds exactly maxToWrite bytes: the name is cut there, and no terminator or
// anything else lands past it (the guard bytes after it stay).
TEST(Parameters, DisplayNameStaysInsideTheHostsBuffer) {
  const FFUInt32 index = static_cast<FFUInt32>(vextest::ParamIndex("Motion_Sens"));
  const std::string name = Expected()[index].display;
  ASSERT_EQ(name, "Motion Sens");
  for (const size_t room : {size_t{4}, name.size(), name.size() + 1}) {
    SCOPED_TRACE("room for " + std::to_string(room));
    std::string buffer(room + 4, '#');
    GetStringStruct request{index, {&buffer[0], static_cast<FFUInt32>(room)}};
    ASSERT_EQ(Low(Plugin().CallPointer(51, &request, nullptr)), 0u);
    std::string expected = name.substr(0, room);
    expected.resize(room + 4, '#');
    EXPECT_EQ(buffer, expected) << "the name cut at maxToWrite, no terminator, nothing past it";
  }
}

// Before any initialise, as a host that reads the table first sees it, and after the handshake.
TEST(Parameters, NamesFill16BytesBeforeAndAfterTheHandshake) {
  vextest::ExpectNamesPadded("before any initialise");
  ASSERT_EQ(Low(Plugin().CallValue(34, 0)), 0u);
  vextest::ExpectNamesPadded("after code 34");
}

TEST(Parameters, TableSurvivesDeinitialise) {
  auto* before = static_cast<const char*>(Plugin().CallValue(5, 0).PointerValue);
  EXPECT_EQ(Low(Plugin().CallValue(2, 0)), 0u);
  EXPECT_STREQ(before, Expected()[0].name) << "names handed out stay valid";
  CheckTable(nullptr);  // the defaults instance is made again
}

TEST(Parameters, ValuesBelongToOneInstance) {
  FFInstanceID a = vextest::Instantiate(64, 64);
  FFInstanceID b = vextest::Instantiate(64, 64);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(vextest::SetParam(a, 0, 3.0f), 0u);
  EXPECT_EQ(vextest::GetParam(a, 0), 3.0f);
  EXPECT_EQ(vextest::GetParam(b, 0), Expected()[0].def);

  // Ranged values are stored as sent; option values name an element or fall back to the first.
  const int material = vextest::ParamIndex("Material");
  struct Case {
    FFUInt32 index;
    float sent, stored;
  };
  const std::vector<Case> cases = {{0, 10.0f, 10.0f},
                                   {0, -1.0f, -1.0f},
                                   {FFUInt32(material), 5.0f, 5.0f},
                                   {FFUInt32(material), 11.9f, 11.9f},
                                   {FFUInt32(material), 12.0f, 0.0f},
                                   {FFUInt32(material), -0.5f, 0.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(vextest::SetParam(a, c.index, c.sent), 0u);
    EXPECT_EQ(vextest::GetParam(a, c.index), c.stored) << c.sent;
  }
  EXPECT_EQ(vextest::GetParam(b, FFUInt32(material)), 0.0f);

  // The host's display text of the current value.
  EXPECT_EQ(vextest::SetParam(a, FFUInt32(material), 9.0f), 0u);
  EXPECT_STREQ(static_cast<const char*>(Plugin().CallValue(7, FFUInt32(material), a).PointerValue), "Sparks");
  const FFUInt32 key = static_cast<FFUInt32>(vextest::ParamIndex("Luma_Key"));
  EXPECT_STREQ(static_cast<const char*>(Plugin().CallValue(7, key, a).PointerValue), "0.12");

  EXPECT_EQ(vextest::Deinstantiate(a), 0u);
  EXPECT_EQ(vextest::Deinstantiate(b), 0u);
}

TEST(Instances, InputStatusThumbnailAndOrientation) {
  FFInstanceID instance = vextest::Instantiate(64, 64);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(Low(Plugin().CallValue(16, 0, instance)), 1u);
  EXPECT_EQ(Low(Plugin().CallValue(16, 1, instance)), kFail);
  EXPECT_EQ(Low(Plugin().CallValue(49, 16, instance)), kFail) << "top-left orientation is refused";
  GetThumbnailStruct thumb{7, 7, nullptr};
  EXPECT_EQ(Low(Plugin().CallPointer(42, &thumb)), kFail);
  EXPECT_EQ(thumb.width, 0u);
  EXPECT_EQ(thumb.height, 0u);
  for (FFUInt32 code : {21u, 22u, 40u}) EXPECT_EQ(Low(Plugin().CallValue(code, 0, instance)), 0u) << code;
  EXPECT_EQ(vextest::Deinstantiate(instance), 0u);
}

// What a 2.x host reads of the plug-in, one line per answer: the whole 8-byte union of every
// value answer, the text behind every pointer answer, and what the plug-in wrote into records.
// Capability 4 is left out: it is the one answer a 2.x host sees changed by serving 1.x hosts.
std::vector<std::string> Ffgl2Answers() {
  std::vector<std::string> lines;
  auto hex = [](FFMixed m) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m.PointerValue)));
    return std::string(text);
  };
  auto bits = [](float f) {
    char text[12];
    std::snprintf(text, sizeof text, "%08x", vextest::Bits(f));
    return std::string(text);
  };
  auto text = [&hex](FFMixed m) {
    if (vextest::IsPointerFailure(m)) return "<" + hex(m) + ">";
    return "\"" + std::string(static_cast<const char*>(m.PointerValue)) + "\"";
  };
  auto add = [&lines](std::string line) { lines.push_back(std::move(line)); };

  add("34 " + hex(Plugin().CallValue(34, 0)));
  add("1 " + hex(Plugin().CallValue(1, 0)));
  auto* info = static_cast<const unsigned char*>(Plugin().CallValue(0, 0).PointerValue);
  std::string record;
  for (size_t i = 0; i < sizeof(PluginInfoStruct); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", info[i]);
    record += byte;
  }
  add("0 " + record);
  auto* extended = static_cast<const PluginExtendedInfoStruct*>(Plugin().CallValue(13, 0).PointerValue);
  const bool projectVersion = extended->PluginMajorVersion == unsigned(VEX_VERSION_MAJOR) &&
                              extended->PluginMinorVersion == unsigned(VEX_VERSION_MINOR);
  add("13 " + std::string(projectVersion ? "project-version" : "other-version") + " \"" + extended->Description +
      "\" \"" + extended->About + "\" " +
      std::to_string(extended->FreeFrameExtendedDataSize) + " " +
      (extended->FreeFrameExtendedDataBlock ? "block" : "null"));
  for (FFUInt32 cap : {0u, 1u, 2u, 3u, 5u, 6u, 10u, 11u, 15u, 16u, 17u, 99u, kFail})
    add("10 cap " + std::to_string(cap) + " " + hex(Plugin().CallValue(10, cap)));
  add("33 " + text(Plugin().CallValue(33, 0)));
  GetThumbnailStruct thumb{7, 7, nullptr};
  add("42 " + hex(Plugin().CallPointer(42, &thumb)) + " " + std::to_string(thumb.width) + "x" +
      std::to_string(thumb.height));
  const FFMixed count = Plugin().CallValue(4, 0);
  add("4 " + hex(count));

  // Queries that need no instance, for every parameter and one past the end.
  for (FFUInt32 i = 0; i <= Low(count); ++i) {
    const std::string p = "#" + std::to_string(i) + " ";
    add(p + "5 " + text(Plugin().CallValue(5, i)));
    for (FFUInt32 code : {15u, 6u, 31u, 32u, 43u, 45u, 47u})
      add(p + std::to_string(code) + " " + hex(Plugin().CallValue(code, i)));
    GetRangeStruct range{i, {-7, -7}};
    const FFMixed ranged = Plugin().CallPointer(41, &range);
    add(p + "41 " + hex(ranged) + " " + bits(range.range.min) + " " + bits(range.range.max));
    const FFUInt32 elements = Low(Plugin().CallValue(31, i));
    for (FFUInt32 e = 0; e <= (elements == kFail ? 0 : elements); ++e) {
      GetParameterElementStruct element{i, e};
      add(p + "35 e" + std::to_string(e) + " " + text(Plugin().CallPointer(35, &element)));
      add(p + "36 e" + std::to_string(e) + " " + hex(Plugin().CallPointer(36, &element)));
    }
    GetParameterElementStruct first{i, 0};
    add(p + "44 " + text(Plugin().CallPointer(44, &first)));
    add(p + "48 " + hex(Plugin().CallPointer(48, &first)));
    for (FFUInt32 code : {50u, 51u}) {
      char buffer[40] = {};
      GetStringStruct request{i, {buffer, sizeof buffer - 1}};
      add(p + std::to_string(code) + " " + hex(Plugin().CallPointer(code, &request)) + " \"" + buffer + "\"");
    }
  }

  // An instance's answers, and what it keeps of values sent to it.
  FFInstanceID instance = vextest::Instantiate(64, 64);
  if (!instance) return lines;
  for (FFUInt32 input : {0u, 1u})
    add("16 " + std::to_string(input) + " " + hex(Plugin().CallValue(16, input, instance)));
  for (FFUInt32 i = 0; i <= Low(count); ++i) {
    const std::string p = "#" + std::to_string(i) + " ";
    char buffer[40] = {};
    GetStringStruct request{i, {buffer, sizeof buffer - 1}};
    add(p + "51 instance " + hex(Plugin().CallPointer(51, &request, instance)) + " \"" + buffer + "\"");
    add(p + "9 " + hex(Plugin().CallValue(9, i, instance)) + " 7 " + text(Plugin().CallValue(7, i, instance)));
    GetRangeStruct range{i, {0, 1}};
    Plugin().CallPointer(41, &range);
    const float lo = range.range.min, hi = range.range.max;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float sent : {lo, hi, (lo + hi) / 2, hi * 0.37f, lo - 1, hi + 1, 1.5f, nan, inf}) {
      SetParameterStruct change{i, {}};
      change.NewParameterValue.PointerValue = nullptr;
      change.NewParameterValue.UIntValue = vextest::Bits(sent);
      add(p + "8 " + bits(sent) + " " + hex(Plugin().CallPointer(8, &change, instance)) + " 9 " +
          hex(Plugin().CallValue(9, i, instance)) + " 7 " + text(Plugin().CallValue(7, i, instance)));
    }
  }
  vextest::Deinstantiate(instance);
  return lines;
}

// A 2.x host sees what it saw before the plug-in served 1.x hosts: every answer of the handshake
// and the parameter queries, against the answers recorded before (plugins/<target>_ffgl2.cpp).
// VEX_RECORD_ANSWERS=<file> writes the answers of this build as such a table.
TEST(Ffgl2, EveryAnswerAsRecorded) {
  const std::vector<std::string> answers = Ffgl2Answers();
  if (const char* path = std::getenv("VEX_RECORD_ANSWERS")) {
    std::ofstream out(path);
    for (const std::string& line : answers) {
      std::string quoted;
      for (char c : line) quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
      out << "    \"" << quoted << "\",\n";
    }
  }
  const std::vector<std::string>& recorded = vextest::Ffgl2Recorded();
  for (size_t i = 0; i < answers.size() || i < recorded.size(); ++i) {
    const std::string now = i < answers.size() ? answers[i] : "<none>";
    const std::string before = i < recorded.size() ? recorded[i] : "<none>";
    EXPECT_EQ(now, before) << "answer " << i;
  }
  EXPECT_EQ(Low(Plugin().CallValue(10, 4)), 1u) << "process OpenGL (capability 4), for 1.x hosts";
}

// Every call here is malformed; each must answer failure, change nothing and not crash.
TEST(BadInput, EveryMalformedCallFails) {
  ASSERT_EQ(Low(Plugin().CallValue(34, 0)), 0u) << "a 2.x host";
  FFInstanceID live = vextest::Instantiate(64, 64);
  FFInstanceID dead = vextest::Instantiate(64, 64);
  ASSERT_TRUE(live && dead);
  ASSERT_EQ(vextest::Deinstantiate(dead), 0u);
  int notOurs = 0;
  FFInstanceID bogus = &notOurs;

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const FFUInt32 count = Low(Plugin().CallValue(4, 0));
  double nanTime = std::nan("");
  SetParameterStruct setNan{0, {}}, setInf{1, {}}, setNegInf{2, {}}, setBadIndex{count, {}};
  setNan.NewParameterValue.UIntValue = vextest::Bits(nan);
  setInf.NewParameterValue.UIntValue = vextest::Bits(inf);
  setNegInf.NewParameterValue.UIntValue = vextest::Bits(-inf);
  setBadIndex.NewParameterValue.UIntValue = vextest::Bits(0.5f);
  const FFUInt32 material = static_cast<FFUInt32>(vextest::ParamIndex("Material"));
  GetParameterElementStruct badElement{material, 12}, rangedElement{0, 0}, badParamElement{count, 0};
  GetRangeStruct badRange{count, {0, 0}};
  char buffer[8] = {};
  GetStringStruct noRoom{0, {buffer, 0}}, noBuffer{0, {nullptr, 7}}, badName{count, {buffer, 7}};
  SetBeatinfoStruct nanBeat{nan, 0.5f};
  ProcessOpenGLStruct noInputs{0, nullptr, 0};
  FFGLTextureStruct* nullEntry = nullptr;
  ProcessOpenGLStruct nullTexture{1, &nullEntry, 0};
  FFGLTextureStruct empty{0, 0, 0, 0, 0};
  FFGLTextureStruct* emptyEntry = &empty;
  ProcessOpenGLStruct emptyTexture{1, &emptyEntry, 0};

  struct Call {
    const char* what;
    FFUInt32 code;
    bool pointer;  // input is a pointer (else a u32)
    void* ptr;
    FFUInt32 value;
    FFInstanceID instance;
  };
  const std::vector<Call> calls = {
      {"instantiate without viewport", 18, true, nullptr, 0, nullptr},
      {"set parameter, null struct", 8, true, nullptr, 0, live},
      {"set parameter, index past the end", 8, true, &setBadIndex, 0, live},
      {"set parameter NaN", 8, true, &setNan, 0, live},
      {"set parameter +inf", 8, true, &setInf, 0, live},
      {"set parameter -inf", 8, true, &setNegInf, 0, live},
      {"get parameter past the end", 9, false, nullptr, count, live},
      {"default past the end", 6, false, nullptr, count, nullptr},
      {"type past the end", 15, false, nullptr, count, nullptr},
      {"element count past the end", 31, false, nullptr, count, nullptr},
      {"usage past the end", 32, false, nullptr, count, nullptr},
      {"element name, element past the end", 35, true, &badElement, 0, nullptr},
      {"element name, ranged parameter", 35, true, &rangedElement, 0, nullptr},
      {"element name, parameter past the end", 35, true, &badParamElement, 0, nullptr},
      {"element name, null struct", 35, true, nullptr, 0, nullptr},
      {"element value, element past the end", 36, true, &badElement, 0, nullptr},
      {"element value, null struct", 36, true, nullptr, 0, nullptr},
      {"range, null struct", 41, true, nullptr, 0, nullptr},
      {"range, parameter past the end", 41, true, &badRange, 0, nullptr},
      {"name past the end", 5, false, nullptr, count, nullptr},
      {"display past the end", 7, false, nullptr, count, live},
      {"display name, no room", 51, true, &noRoom, 0, live},
      {"display name, null buffer", 51, true, &noBuffer, 0, live},
      {"display name, parameter past the end", 51, true, &badName, 0, live},
      {"display name, null struct", 51, true, nullptr, 0, live},
      {"group, null struct", 50, true, nullptr, 0, nullptr},
      {"group, no room", 50, true, &noRoom, 0, nullptr},
      {"input status, second input", 16, false, nullptr, 1, live},
      {"set time, null", 20, true, nullptr, 0, live},
      {"set time, NaN", 20, true, &nanTime, 0, live},
      {"beat info, null", 38, true, nullptr, 0, live},
      {"beat info, NaN", 38, true, &nanBeat, 0, live},
      {"host info, null", 39, true, nullptr, 0, live},
      {"resize, null", 23, true, nullptr, 0, live},
      {"events, null", 46, true, nullptr, 0, live},
      {"process, null", 17, true, nullptr, 0, live},
      {"process, no inputs", 17, true, &noInputs, 0, live},
      {"process, null texture entry", 17, true, &nullTexture, 0, live},
      {"process, empty texture", 17, true, &emptyTexture, 0, live},
      {"element set (no buffer parameters)", 37, true, nullptr, 0, live},
      {"top-left orientation", 49, false, nullptr, 16, live},
  };
  std::vector<Call> all = calls;
  all.push_back({"1.x initialise in a 2.x session", 1, false, nullptr, 0, nullptr});
  for (FFUInt32 code : {3u, 11u, 12u, 14u, 24u, 27u, 30u, 52u, 100u, 0xFFFFFFFFu})
    all.push_back({"unknown or retired code", code, false, nullptr, 0, live});
  // Instance calls with no instance, a handle we never gave out, and a destroyed one.
  for (FFInstanceID wrong : {FFInstanceID(nullptr), bogus, dead}) {
    for (FFUInt32 code : {7u, 9u, 16u, 17u, 19u, 20u, 21u, 22u, 23u, 38u, 39u, 40u, 46u, 49u, 51u})
      all.push_back({"instance call with a wrong handle", code, false, nullptr, 0, wrong});
  }

  const float before = vextest::GetParam(live, 0);
  for (const Call& c : all) {
    SCOPED_TRACE(testing::Message() << c.what << " (code " << c.code << ")");
    FFMixed answer = c.pointer ? Plugin().CallPointer(c.code, c.ptr, c.instance)
                               : Plugin().CallValue(c.code, c.value, c.instance);
    const bool pointerAnswer = c.code == 5 || c.code == 7 || c.code == 18 || c.code == 35;
    if (pointerAnswer)
      EXPECT_TRUE(vextest::IsPointerFailure(answer));
    else
      EXPECT_EQ(Low(answer), kFail);
  }
  EXPECT_EQ(vextest::GetParam(live, 0), before) << "refused values leave the old one";
  EXPECT_EQ(vextest::GetParam(live, 1), Expected()[1].def);
  EXPECT_EQ(vextest::GetParam(live, 2), Expected()[2].def);
  EXPECT_EQ(vextest::Deinstantiate(live), 0u);
  EXPECT_EQ(vextest::Deinstantiate(live), kFail) << "a handle dies with its instance";
}

// Three frames of the sample's sideways step through a fresh instance with one parameter set, at
// fixed host times, into a float framebuffer so that every value comes back as drawn.
struct Frames {
  FFUInt32 set = kFail;                   // the answer to setting the value
  std::vector<FFUInt32> answers;          // to each frame
  std::vector<std::vector<float>> frames;  // RGBA floats
};

Frames RunWith(FFUInt32 index, float value) {
  constexpr int kW = 96, kH = 54;
  Frames run;
  FFInstanceID instance = vextest::Instantiate(kW, kH);
  EXPECT_NE(instance, nullptr);
  if (!instance) return run;
  run.set = vextest::SetParam(instance, index, value);
  vextest::FloatTarget out(kW, kH);
  for (int n = 0; n < 3; ++n) {
    const vexhost::InputTexture input(vexhost::SampleFrame(kW, kH, vexhost::kStepStart + 4 * n));
    double time = n / 30.0;
    Plugin().CallPointer(20, &time, instance);
    FFGLTextureStruct record = input.Record();
    FFGLTextureStruct* records[] = {&record};
    ProcessOpenGLStruct frame{1, records, out.fbo};
    glBindFramebuffer(GL_FRAMEBUFFER, out.fbo);
    glViewport(0, 0, kW, kH);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    run.answers.push_back(Low(Plugin().CallPointer(17, &frame, instance)));
    run.frames.push_back(out.Read());
  }
  EXPECT_EQ(vextest::Deinstantiate(instance), 0u);
  return run;
}

// A host that sends time but never beat information (code 38): the bar runs on the host time at
// 120 bpm, a beat every 0.5 s. "Pulse" 1 against 0, two instances fed the same times, 1.33 s to
// 2.47 s, of a still picture: the zoom shows in the first third of the 4th beat (from 1.5 s; the
// first three beats have none) and is gone after it.
TEST(Parameters, PulseMovesOnSomeBeatsWithoutAHostBeat) {
  const int pulse = vextest::ParamIndex("Pulse");
  if (pulse < 0) GTEST_SKIP() << "no Pulse";
  vextest::Gl();
  constexpr int kW = 96, kH = 54, kFirst = 20, kLast = 37;  // frames at n / 15 s
  const vexhost::InputTexture input(vexhost::SampleFrame(kW, kH, 0));
  vextest::FloatTarget out(kW, kH);
  std::vector<std::vector<float>> runs[2];
  for (int on = 0; on < 2; ++on) {
    FFInstanceID instance = vextest::Instantiate(kW, kH);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(vextest::SetParam(instance, FFUInt32(pulse), float(on)), 0u);
    for (int n = kFirst; n <= kLast; ++n) {
      double time = n / 15.0;
      ASSERT_EQ(Low(Plugin().CallPointer(20, &time, instance)), 0u);
      FFGLTextureStruct record = input.Record();
      FFGLTextureStruct* records[] = {&record};
      ProcessOpenGLStruct frame{1, records, out.fbo};
      glBindFramebuffer(GL_FRAMEBUFFER, out.fbo);
      glViewport(0, 0, kW, kH);
      ASSERT_EQ(Low(Plugin().CallPointer(17, &frame, instance)), 0u);
      runs[on].push_back(out.Read());
    }
    EXPECT_EQ(vextest::Deinstantiate(instance), 0u);
  }
  for (size_t f = 0; f < runs[0].size(); ++f) {
    const int n = kFirst + int(f);
    size_t apart = 0;
    for (size_t i = 0; i < runs[0][f].size(); ++i) apart += std::fabs(runs[0][f][i] - runs[1][f][i]) > 2.0f / 255;
    // 1.533 s and 1.6 s: the zoom; 1.667 s (a third of the beat, the zoom almost gone): either.
    if (n == 23 || n == 24) {
      EXPECT_GT(apart, 20u) << "at " << n << " / 15 s Pulse 1 draws as Pulse 0";
    } else if (n != 25) {
      EXPECT_EQ(apart, 0u) << "at " << n << " / 15 s Pulse 1 differs from Pulse 0";
    }
  }
}

// The first pixel that is not premultiplied colour: finite, alpha within 0 ... 1 and every colour
// channel within 0 ... alpha (1e-5 for the rounding of the last multiply); "" when all are.
std::string NotPremultiplied(const std::vector<float>& rgba) {
  constexpr float kSlack = 1e-5f;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const float a = rgba[i + 3];
    bool ok = std::isfinite(a) && a >= 0.0f && a <= 1.0f + kSlack;
    for (size_t c = 0; c < 3; ++c) ok = ok && std::isfinite(rgba[i + c]) && rgba[i + c] >= 0.0f && rgba[i + c] <= a + kSlack;
    if (!ok)
      return "pixel " + std::to_string(i / 4) + " is (" + std::to_string(rgba[i]) + ", " + std::to_string(rgba[i + 1]) +
             ", " + std::to_string(rgba[i + 2]) + ", " + std::to_string(a) + ")";
  }
  return "";
}

// A host may send any value. Every ranged parameter far beyond either end of its range, and NaN
// (refused, the old value kept): each frame completes and is premultiplied colour, and a
// parameter that sets a loop's count draws at 1e9 exactly what it draws at its maximum. Such a
// parameter is first tried at 100, which finishes even without a bound, so that a missing bound
// fails there instead of running a frame without end at 1e9.
TEST(Parameters, NoValueMakesAFrameRunUnboundedWork) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<const char*>& counts = vextest::ThisPlugin().counts;
  for (const vextest::Row& row : Expected()) {
    if (!row.elements.empty()) continue;
    const auto index = static_cast<FFUInt32>(vextest::ParamIndex(row.name));
    const bool count = std::any_of(counts.begin(), counts.end(), [&](const char* c) { return std::string(c) == row.name; });
    std::vector<float> values = {1e9f, -1e9f, nan};
    std::vector<float> atMax;
    if (count) {
      values.insert(values.begin(), 100.0f);
      atMax = RunWith(index, row.max).frames.back();
    }
    for (float value : values) {
      SCOPED_TRACE(testing::Message() << row.name << " = " << value);
      const Frames run = RunWith(index, value);
      EXPECT_EQ(run.set, std::isnan(value) ? kFail : 0u);
      ASSERT_EQ(run.frames.size(), 3u);
      for (size_t n = 0; n < run.frames.size(); ++n) {
        EXPECT_EQ(run.answers[n], 0u) << "frame " << n;
        EXPECT_EQ(NotPremultiplied(run.frames[n]), "") << "frame " << n;
      }
      if (count && value > row.max) {
        size_t differ = 0;
        for (size_t i = 0; i < atMax.size(); ++i) differ += run.frames.back()[i] != atMax[i];
        ASSERT_EQ(differ, 0u) << "values of the last frame differ from those drawn at the maximum " << row.max;
      }
    }
  }
}

// A value just outside a range, a quarter of the range beyond either end (0 for a parameter of
// 0.2 ... 1): each frame completes with finite values, and a parameter the effect clamps draws
// exactly the frame drawn at the nearest end. There the shader would meet pow(0, 0),
// log(0), sqrt of a negative or a division by 0, which drivers answer each their own way, so the
// comparison holds on any driver only if the value never reaches the formula.
TEST(Parameters, JustOutsideARangeDrawsTheNearestEndWhereClamped) {
  const std::vector<const char*>& clamped = vextest::ThisPlugin().clamped;
  for (const vextest::Row& row : Expected()) {
    if (!row.elements.empty()) continue;
    const auto index = static_cast<FFUInt32>(vextest::ParamIndex(row.name));
    const bool clamps =
        std::any_of(clamped.begin(), clamped.end(), [&](const char* c) { return std::string(c) == row.name; });
    const float beyond = 0.25f * (row.max - row.min);
    for (const auto& [value, end] : {std::pair{row.min - beyond, row.min}, std::pair{row.max + beyond, row.max}}) {
      SCOPED_TRACE(testing::Message() << row.name << " = " << value);
      const Frames run = RunWith(index, value);
      EXPECT_EQ(run.set, 0u);
      ASSERT_EQ(run.frames.size(), 3u);
      for (size_t n = 0; n < run.frames.size(); ++n) {
        EXPECT_EQ(run.answers[n], 0u) << "frame " << n;
        EXPECT_TRUE(std::all_of(run.frames[n].begin(), run.frames[n].end(), [](float v) { return std::isfinite(v); }))
            << "frame " << n;
      }
      if (!clamps) continue;
      const Frames atEnd = RunWith(index, end);
      ASSERT_EQ(atEnd.frames.size(), 3u);
      for (size_t n = 0; n < run.frames.size(); ++n) {
        size_t differ = 0;
        float largest = 0;
        for (size_t i = 0; i < run.frames[n].size(); ++i) {
          const float apart = std::abs(run.frames[n][i] - atEnd.frames[n][i]);
          differ += !(apart == 0.0f);
          largest = std::max(largest, std::isnan(apart) ? 1.0f : apart);
        }
        EXPECT_EQ(differ, 0u) << "frame " << n << ": values differ from those drawn at " << end << ", by up to "
                              << std::lround(largest * 255) << "/255";
      }
    }
  }
}

}  // namespace
