// The performance monitor on a stand-in machine (clock, environment, files) and the real GL
// queries of llvmpipe: switching, candidate folders, periods, the log line, the pass timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/frame_monitor.h"
#include "diagnostics/pass_timer.h"
#include "gl_environment.h"
#include "gl_helpers.h"

namespace {

const auto* const gl = ::testing::AddGlobalTestEnvironment(new vextest::GlEnvironment);

constexpr const char* kTime = "2026-12-13 16:30:00";

// A machine whose clock only moves when told, whose files are a set of names and whose
// writable folders are listed.
class FakeSystem : public diag::System {
 public:
  double now = 0.0;
  std::map<std::string, std::string> env;
  std::set<std::string> files;
  std::set<std::string> writable;                // folders, with their trailing separator
  std::map<std::string, std::string> written;    // path -> everything appended
  std::vector<std::string> appends;              // every path an append was tried on

  double Now() override { return now; }
  std::string LocalTime() override { return kTime; }
  bool Env(const char* name, std::string& value) override {
    const auto it = env.find(name);
    if (it == env.end()) return false;
    value = it->second;
    return true;
  }
  bool Exists(const std::string& path) override { return files.count(path) != 0; }
  bool Append(const std::string& path, const std::string& text) override {
    appends.push_back(path);
    if (!writable.count(path.substr(0, path.rfind('/') + 1))) return false;
    written[path] += text;
    return true;
  }

  std::vector<std::string> Lines(const std::string& path) const {
    std::vector<std::string> lines;
    const auto it = written.find(path);
    if (it == written.end()) return lines;
    size_t from = 0;
    for (size_t end; (end = it->second.find('\n', from)) != std::string::npos; from = end + 1)
      lines.push_back(it->second.substr(from, end + 1 - from));
    return lines;
  }
};

constexpr const char* kXdg = "/xdg/docs/VexFX/";
constexpr const char* kHome = "/home/u/Documents/VexFX/";

// A machine with both candidate folders, both writable.
struct Machine {
  FakeSystem system;
  diag::PerfSwitch perfSwitch{system};
  Machine() {
    system.env["XDG_DOCUMENTS_DIR"] = "/xdg/docs";
    system.env["HOME"] = "/home/u";
    system.writable = {kXdg, kHome, ""};
  }
};

// One frame from `start` lasting `ms`, finished on the GPU so its timestamps are ready by the
// next frame.
void Frame(Machine& m, diag::FrameMonitor& monitor, double start, double ms, int w = 1920, int h = 1080,
           float scale = 1.0f) {
  m.system.now = start;
  monitor.FrameBegin();
  m.system.now = start + ms / 1000.0;
  monitor.FrameEnd(w, h, scale);
  glFinish();
}

// The name the next glGenQueries gives; Mesa hands out fresh names, so any query made in
// between shows as a gap.
GLuint NextQueryName() {
  GLuint name = 0;
  glGenQueries(1, &name);
  glDeleteQueries(1, &name);
  return name;
}

// ---------------------------------------------------------------- where the log goes

TEST(CandidateFolders, DocumentsUnderXdgThenHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {{{"XDG_DOCUMENTS_DIR", "/x/Docs"}, {"HOME", "/home/a"}}, {"/x/Docs/VexFX/", "/home/a/Documents/VexFX/"}},
      {{{"XDG_DOCUMENTS_DIR", "/x/Docs/"}, {"HOME", "/home/a/"}}, {"/x/Docs/VexFX/", "/home/a/Documents/VexFX/"}},
      {{{"HOME", "/home/a"}}, {"/home/a/Documents/VexFX/"}},
      {{{"XDG_DOCUMENTS_DIR", "/x/Docs"}}, {"/x/Docs/VexFX/"}},
      // An empty value names no folder rather than the root.
      {{{"XDG_DOCUMENTS_DIR", ""}, {"HOME", ""}}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    FakeSystem system;
    system.env = c.env;
    EXPECT_EQ(diag::CandidateFolders(system), c.folders) << testing::PrintToString(c.env);
  }
}

TEST(FrameMonitor, SwitchAndFolder) {
  struct Case {
    const char* what;
    bool perf;                       // FX_PERF set
    std::set<std::string> markers;   // folders holding perf_on
    bool candidates;                 // HOME and XDG_DOCUMENTS_DIR set
    const char* log;                 // where the line goes, null for off
  };
  const Case cases[] = {
      {"nothing asked", false, {}, true, nullptr},
      {"FX_PERF alone: the first candidate", true, {}, true, kXdg},
      {"marker in the last candidate only", false, {kHome}, true, kHome},
      {"FX_PERF and a marker in the last candidate", true, {kHome}, true, kHome},
      {"markers in both: the first", false, {kXdg, kHome}, true, kXdg},
      {"FX_PERF and no candidate: the current directory", true, {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    if (!c.candidates) m.system.env.clear();
    if (c.perf) m.system.env["FX_PERF"] = "";
    for (const std::string& folder : c.markers) m.system.files.insert(folder + "perf_on");
    diag::FrameMonitor monitor(m.perfSwitch);
    for (int f = 0; f <= 12; ++f) Frame(m, monitor, f * 0.5, 4.0);
    if (!c.log) {
      EXPECT_FALSE(monitor.Enabled());
      EXPECT_TRUE(m.system.appends.empty());
      continue;
    }
    EXPECT_TRUE(monitor.Enabled());
    EXPECT_EQ(m.system.appends, std::vector<std::string>{std::string(c.log) + "perf.log"});
    monitor.Release();
  }
}

TEST(PerfSwitch, FxPerfOfTheProcessEnvironmentSwitchesOnWhateverItsValue) {
  // The machine's own environment: an empty value is a value.
  for (const char* value : {"1", ""}) {
    SCOPED_TRACE(std::string("FX_PERF=\"") + value + "\"");
    ASSERT_EQ(setenv("FX_PERF", value, 1), 0);
    diag::PerfSwitch perfSwitch(diag::HostSystem());
    perfSwitch.Check(0.0);
    EXPECT_TRUE(perfSwitch.On());
  }
  unsetenv("FX_PERF");
}

// ---------------------------------------------------------------- off by default

TEST(FrameMonitor, OffTouchesNoFileAndMakesNoQuery) {
  Machine m;
  diag::FrameMonitor monitor(m.perfSwitch);
  const GLuint before = NextQueryName();
  for (int f = 0; f < 300; ++f) Frame(m, monitor, f / 10.0, 5.0);
  EXPECT_FALSE(monitor.Enabled());
  EXPECT_FALSE(monitor.QueriesMade());
  EXPECT_TRUE(m.system.appends.empty());
  EXPECT_TRUE(m.system.written.empty());
  EXPECT_EQ(NextQueryName(), before + 1);
}

// ---------------------------------------------------------------- periods and lines

TEST(FrameMonitor, FirstLineCoversTheFirstFiveSeconds) {
  Machine m;
  m.system.env["FX_PERF"] = "1";
  diag::FrameMonitor monitor(m.perfSwitch);
  monitor.SetName("Vex Sunwraith", 16);
  const std::string log = std::string(kXdg) + "perf.log";
  // Switched on at 2.0; frames every half second, 10 ms each.
  for (int f = 0; f < 10; ++f) {
    Frame(m, monitor, 2.0 + f * 0.5, 10.0);
    ASSERT_TRUE(m.system.appends.empty()) << "frame " << f;
  }
  // The frame ending at 7.01 closes the period: 11 frames in 5.01 s.
  Frame(m, monitor, 7.0, 10.0);
  const std::vector<std::string> lines = m.system.Lines(log);
  ASSERT_EQ(lines.size(), 1u);
  // The GPU figures are llvmpipe's own: taken from the line, then the whole line is compared.
  const std::string head = "2026-12-13 16:30:00  Vex Sunwraith      1920x1080  scale 100%    2.2 fps  gpu ";
  ASSERT_EQ(lines[0].compare(0, head.size(), head), 0) << lines[0];
  double gpu = -1, gpuMax = -1;
  ASSERT_EQ(std::sscanf(lines[0].c_str() + head.size(), "%lf ms (max %lf)", &gpu, &gpuMax), 2) << lines[0];
  char expected[256];
  std::snprintf(expected, sizeof expected, "%s%6.2f ms (max %6.2f)  cpu 10.00 ms (max 10.00)\n", head.c_str(), gpu,
                gpuMax);
  EXPECT_EQ(lines[0], expected);
  // Ten frames were read back (the last one's stamps are still in flight).
  EXPECT_GE(gpu, 0.0);
  EXPECT_LE(gpu, gpuMax);
  monitor.Release();
}

TEST(FrameMonitor, ExactLines) {
  struct Case {
    const char* name;
    int w, h;
    float scale;
    const char* line;
  };
  // One frame from switch-on to the report: no GPU sample has come back yet.
  const Case cases[] = {
      {"Vex Sunwraith", 1920, 1080, 0.75f,
       "2026-12-13 16:30:00  Vex Sunwraith      1920x1080  scale  75%    0.2 fps  gpu  -1.00 ms (max   0.00)"
       "  cpu 5000.00 ms (max 5000.00)\n"},
      // 16 bytes without a terminator.
      {"ABCDEFGHIJKLMNOPQ", 1280, 720, 0.5f,
       "2026-12-13 16:30:00  ABCDEFGHIJKLMNOP   1280x720   scale  50%    0.2 fps  gpu  -1.00 ms (max   0.00)"
       "  cpu 5000.00 ms (max 5000.00)\n"},
      {"", 16, 16, 1.0f,
       "2026-12-13 16:30:00                       16x16    scale 100%    0.2 fps  gpu  -1.00 ms (max   0.00)"
       "  cpu 5000.00 ms (max 5000.00)\n"},
  };
  for (const Case& c : cases) {
    Machine m;
    m.system.env["FX_PERF"] = "";
    diag::FrameMonitor monitor(m.perfSwitch);
    monitor.SetName(c.name, 16);
    Frame(m, monitor, 0.0, 5000.0, c.w, c.h, c.scale);
    EXPECT_EQ(m.system.Lines(std::string(kXdg) + "perf.log"), std::vector<std::string>{c.line});
    monitor.Release();
  }
}

TEST(FrameMonitor, GpuSamplesComeBackInLaterPeriods) {
  Machine m;
  m.system.env["FX_PERF"] = "";
  diag::FrameMonitor monitor(m.perfSwitch);
  Frame(m, monitor, 0.0, 5000.0);  // -1: its own stamps are still out
  for (int f = 0; f < 11; ++f) Frame(m, monitor, 5.5 + f * 0.5, 1.0);
  const std::vector<std::string> lines = m.system.Lines(std::string(kXdg) + "perf.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("gpu  -1.00 ms"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].find("gpu  -1.00 ms"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("cpu  1.00 ms (max  1.00)"), std::string::npos) << lines[1];
  monitor.Release();
}

// Two frames drawn, one GPU sample back when the line is written (the second frame's stamps are
// still out): the mean is that one sample, so it is also the maximum.
TEST(FrameMonitor, GpuMeanIsOverTheSamplesThatCameBack) {
  Machine m;
  m.system.env["FX_PERF"] = "";
  diag::FrameMonitor monitor(m.perfSwitch);
  // Clears of a large target: GPU time that shows in the line's two decimals.
  const vexhost::OutputTarget big(2048, 2048);
  for (const double start : {0.0, 5.0}) {
    m.system.now = start;
    monitor.FrameBegin();
    for (int k = 0; k < 8; ++k) big.Clear({uint8_t(k * 30), 0, 0, 255});
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m.system.now = start + 0.01;
    monitor.FrameEnd(640, 360, 1.0f);
    glFinish();
  }
  const std::vector<std::string> lines = m.system.Lines(std::string(kXdg) + "perf.log");
  ASSERT_EQ(lines.size(), 1u);
  const size_t at = lines[0].find("gpu ");
  ASSERT_NE(at, std::string::npos) << lines[0];
  double gpu = -1, gpuMax = -1;
  ASSERT_EQ(std::sscanf(lines[0].c_str() + at, "gpu %lf ms (max %lf)", &gpu, &gpuMax), 2) << lines[0];
  ASSERT_GE(gpuMax, 0.05) << "a sample too small to tell a mean from half of it: " << lines[0];
  EXPECT_EQ(gpu, gpuMax) << "the GPU mean divides by the samples back, not the frames drawn: " << lines[0];
  monitor.Release();
}

TEST(FrameMonitor, UnwritableFolderDropsTheLineAndKeepsMeasuring) {
  Machine m;
  m.system.env["FX_PERF"] = "";
  m.system.writable.clear();
  diag::FrameMonitor monitor(m.perfSwitch);
  for (int f = 0; f <= 10; ++f) Frame(m, monitor, f * 0.5, 20.0);  // the line at 5.02 is dropped
  EXPECT_EQ(m.system.appends.size(), 1u);
  EXPECT_TRUE(m.system.written.empty());
  m.system.writable.insert(kXdg);
  // The next period holds only its own frames: 5 of 40 ms from 5.02 to 10.04.
  for (int f = 1; f <= 5; ++f) Frame(m, monitor, 5.0 + f, 40.0);
  const std::vector<std::string> lines = m.system.Lines(std::string(kXdg) + "perf.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("    1.0 fps"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("cpu 40.00 ms (max 40.00)"), std::string::npos) << lines[0];
  monitor.Release();
}

// ---------------------------------------------------------------- switching while running

TEST(FrameMonitor, MarkerSwitchesEveryInstanceWithinSixSeconds) {
  Machine m;
  diag::FrameMonitor a(m.perfSwitch), b(m.perfSwitch);
  const std::string marker = std::string(kHome) + "perf_on";
  // a looks (and the process looks) at 0, 3, 6 ...; b at 2.9, 5.9 ..., each just before the
  // process's own look: the slowest case.
  struct Step {
    double t;
    bool markerPresent;
    bool aOn, bOn;
  };
  const Step steps[] = {
      {0.0, false, false, false},  {0.1, true, false, false},  {2.9, true, false, false},
      {3.0, true, true, false},    {5.8, true, true, false},   {5.9, true, true, true},
      {10.0, false, true, true},   {12.0, false, false, true}, {14.9, false, false, false},
  };
  // Frames every 0.1 s (tenths counted as integers, so the times are exact).
  for (int k = 0; k < 150; ++k) {
    const double t = k / 10.0;
    const Step* step = nullptr;
    for (const Step& s : steps)
      if (std::lround(s.t * 10.0) == k) step = &s;
    if (step && step->markerPresent) m.system.files.insert(marker);
    if (step && !step->markerPresent) m.system.files.erase(marker);
    m.system.now = t;
    a.FrameBegin();
    if (k >= 29) b.FrameBegin();
    if (step) {
      EXPECT_EQ(a.Enabled(), step->aOn) << "a at " << t;
      EXPECT_EQ(b.Enabled(), step->bOn) << "b at " << t;
    }
    a.FrameEnd(640, 360, 1.0f);
    if (k >= 29) b.FrameEnd(640, 360, 1.0f);
    glFinish();
  }
  // Each switch-on starts its own period: a (on from 3.0 to 12.0) wrote at 8.0, b (on from 5.9
  // to 14.9) at 10.9.
  const std::vector<std::string> lines = m.system.Lines(std::string(kHome) + "perf.log");
  EXPECT_EQ(lines.size(), 2u);
  a.Release();
  b.Release();
}

TEST(FrameMonitor, ClockGoingBackLooksAgainAtOnce) {
  Machine m;
  diag::PerfSwitch& s = m.perfSwitch;
  s.Check(100.0);
  EXPECT_FALSE(s.On());
  m.system.env["FX_PERF"] = "";
  s.Check(101.0);  // not due before 103
  EXPECT_FALSE(s.On());
  s.Check(50.0);  // more than 10 s before the next look: the clock went back
  EXPECT_TRUE(s.On());
  EXPECT_EQ(s.Folder(), kXdg);
}

TEST(FrameMonitor, ReleaseGivesTheQueriesBackAndTheNextFrameMakesThemAgain) {
  Machine m;
  m.system.env["FX_PERF"] = "";
  diag::FrameMonitor monitor(m.perfSwitch);
  Frame(m, monitor, 0.0, 1.0);
  EXPECT_TRUE(monitor.QueriesMade());
  monitor.Release();
  EXPECT_FALSE(monitor.QueriesMade());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  Frame(m, monitor, 0.5, 1.0);
  EXPECT_TRUE(monitor.QueriesMade());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  monitor.Release();
}

// ---------------------------------------------------------------- pass timer

std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(PassTimer, EveryThirtiethFramePrintsTheAverages) {
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  diag::PassTimer timer(true, out);
  for (int frame = 1; frame <= 60; ++frame) {
    for (int pass : {diag::kStab, diag::kFields, diag::kHist, diag::kMain}) timer.Begin(pass);
    timer.Report();
    const std::string text = Contents(out);
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    ASSERT_EQ(lines, static_cast<size_t>(frame / 30)) << "frame " << frame;
  }
  // The times of the passes that ran are llvmpipe's own: taken from the line, then the whole line
  // is compared with those that never ran at 0.000.
  const std::string text = Contents(out);
  const std::string first = text.substr(0, text.find('\n') + 1);
  double ms[diag::kPassCount] = {};
  const char* format =
      "passes ms: stab %lf fields %lf hist %lf pre %lf state %lf main %lf blit %lf debris %lf";
  ASSERT_EQ(std::sscanf(first.c_str(), format, &ms[0], &ms[1], &ms[2], &ms[3], &ms[4], &ms[5], &ms[6], &ms[7]), 8)
      << first;
  char expected[256];
  std::snprintf(expected, sizeof expected,
                "passes ms: stab %.3f fields %.3f hist %.3f pre 0.000 state 0.000 main %.3f blit 0.000 debris 0.000\n",
                ms[0], ms[1], ms[2], ms[5]);
  EXPECT_EQ(first, expected);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  std::fclose(out);
}

TEST(PassTimer, OffMakesNoQueryAndPrintsNothing) {
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  diag::PassTimer timer(false, out);
  const GLuint before = NextQueryName();
  for (int frame = 0; frame < 60; ++frame) {
    for (int pass = 0; pass < diag::kPassCount; ++pass) timer.Begin(pass);
    timer.Report();
  }
  EXPECT_FALSE(timer.QueriesMade());
  EXPECT_EQ(NextQueryName(), before + 1);
  EXPECT_TRUE(Contents(out).empty());
  std::fclose(out);
}

}  // namespace
