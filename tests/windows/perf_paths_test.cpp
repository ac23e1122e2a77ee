// The performance monitor on Windows itself: the candidate folders from the shell and the
// environment, and the marker and perf.log found and written through the wide-character file
// calls in a user folder whose name is not ASCII. Only the clock is a stand-in, so five seconds of
// frames take no time.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/frame_monitor.h"
#include "gl_environment.h"

namespace {

const auto* const gl = ::testing::AddGlobalTestEnvironment(new vextest::GlEnvironment);

std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

// Sets (or with null removes) a variable of the process environment, which the monitor reads.
void SetEnv(const char* name, const char* utf8) {
  ASSERT_TRUE(SetEnvironmentVariableW(Wide(name).c_str(), utf8 ? Wide(utf8).c_str() : nullptr) || !utf8);
}

// The machine itself with a clock that moves only when told.
class Clocked : public diag::System {
 public:
  double now = 0.0;
  double Now() override { return now; }
  std::string LocalTime() override { return diag::HostSystem().LocalTime(); }
  bool Env(const char* name, std::string& value) override { return diag::HostSystem().Env(name, value); }
  bool Exists(const std::string& path) override { return diag::HostSystem().Exists(path); }
  bool Append(const std::string& path, const std::string& text) override {
    return diag::HostSystem().Append(path, text);
  }
};

// A fresh user folder under the temporary folder, named outside ASCII (and outside any single
// ANSI code page), with Documents\VexFX\ made in it. UTF-8, ending with a separator.
std::string UserFolder(const char* leaf) {
  wchar_t temp[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, temp);
  std::wstring base(temp, n);
  base += Wide(std::string("VexFX-Jos\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-") + leaf);
  for (const wchar_t* part : {L"", L"\\Documents", L"\\Documents\\VexFX"}) CreateDirectoryW((base + part).c_str(), nullptr);
  std::wstring vex = base + L"\\Documents\\VexFX\\";
  for (const wchar_t* file : {L"perf_on", L"perf.log"}) DeleteFileW((vex + file).c_str());
  const int size = WideCharToMultiByte(CP_UTF8, 0, base.c_str(), static_cast<int>(base.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, base.c_str(), static_cast<int>(base.size()), &utf8[0], size, nullptr, nullptr);
  return utf8;
}

std::string ReadFile(const std::string& utf8Path) {
  std::string text;
  if (std::FILE* f = _wfopen(Wide(utf8Path).c_str(), L"rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

void WriteMarker(const std::string& folder) {
  std::FILE* f = _wfopen(Wide(folder + "perf_on").c_str(), L"wb");
  ASSERT_NE(f, nullptr) << folder;
  std::fclose(f);
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(CandidateFolders, ShellDocumentsThenOneDriveUserProfileAndPublic) {
  struct Case {
    const char* oneDrive;
    const char* profile;
    const char* pub;
    std::vector<std::string> after;  // the candidates after the shell's documents folder
  };
  const Case cases[] = {
      {"D:\\OneDrive", "C:\\Users\\Jos\xC3\xA9", "C:\\Users\\Public",
       {"D:\\OneDrive\\Documents\\VexFX\\", "C:\\Users\\Jos\xC3\xA9\\Documents\\VexFX\\",
        "C:\\Users\\Public\\Documents\\VexFX\\"}},
      {nullptr, "C:\\Users\\a\\", nullptr, {"C:\\Users\\a\\Documents\\VexFX\\"}},
      // An empty value names no folder rather than the root of the drive.
      {"", "", "P:\\", {"P:\\Documents\\VexFX\\"}},
      {nullptr, nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile ? c.profile : "no USERPROFILE");
    SetEnv("OneDrive", c.oneDrive);
    SetEnv("USERPROFILE", c.profile);
    SetEnv("PUBLIC", c.pub);
    const std::vector<std::string> folders = diag::CandidateFolders(diag::HostSystem());
    ASSERT_EQ(folders.size(), c.after.size() + 1) << "the shell's documents folder comes first";
    EXPECT_TRUE(EndsWith(folders[0], "\\VexFX\\")) << folders[0];
    EXPECT_NE(folders[0].find(":\\"), std::string::npos) << folders[0];
    EXPECT_EQ(std::vector<std::string>(folders.begin() + 1, folders.end()), c.after);
  }
}

TEST(Environment, ValuesComeBackAsUtf8AndAnEmptyOneExists) {
  SetEnv("VEX_TEST_VALUE", "Jos\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC");
  std::string value;
  EXPECT_TRUE(diag::HostSystem().Env("VEX_TEST_VALUE", value));
  EXPECT_EQ(value, "Jos\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC");
  SetEnv("VEX_TEST_VALUE", "");
  EXPECT_TRUE(diag::HostSystem().Env("VEX_TEST_VALUE", value));
  EXPECT_EQ(value, "");
  SetEnv("VEX_TEST_VALUE", nullptr);
  EXPECT_FALSE(diag::HostSystem().Env("VEX_TEST_VALUE", value));
}

// Twelve frames of 4 ms, half a second apart, from `start` on.
void Frames(Clocked& clock, diag::FrameMonitor& monitor, double start) {
  for (int f = 0; f <= 12; ++f) {
    clock.now = start + f * 0.5;
    monitor.FrameBegin();
    clock.now += 0.004;
    monitor.FrameEnd(1280, 720, 1.0f);
    glFinish();
  }
}

TEST(FrameMonitor, MarkerInTheUserProfileFolderSwitchesOnAndTheLogGoesThere) {
  const std::string user = UserFolder("marker");
  const std::string folder = user + "\\Documents\\VexFX\\";
  SetEnv("FX_PERF", nullptr);
  SetEnv("OneDrive", nullptr);
  SetEnv("USERPROFILE", user.c_str());
  SetEnv("PUBLIC", nullptr);

  {  // No marker and no FX_PERF: off, nothing written.
    Clocked clock;
    diag::PerfSwitch perfSwitch(clock);
    diag::FrameMonitor monitor(perfSwitch);
    Frames(clock, monitor, 0.0);
    EXPECT_FALSE(monitor.Enabled());
    EXPECT_EQ(ReadFile(folder + "perf.log"), "");
  }
  WriteMarker(folder);
  {
    Clocked clock;
    diag::PerfSwitch perfSwitch(clock);
    diag::FrameMonitor monitor(perfSwitch);
    monitor.SetName("Vex Sunwraith", 16);
    Frames(clock, monitor, 0.0);
    EXPECT_TRUE(monitor.Enabled());
    EXPECT_EQ(perfSwitch.Folder(), folder);
    const std::string log = ReadFile(folder + "perf.log");
    EXPECT_NE(log.find("  Vex Sunwraith      1280x720   scale 100%"), std::string::npos) << log;
    EXPECT_NE(log.find("cpu  4.00 ms (max  4.00)\n"), std::string::npos) << log;
    EXPECT_EQ(log.size(), log.find('\n') + 1) << "one line for the first five seconds";
    monitor.Release();
  }
}

TEST(FrameMonitor, FxPerfWithoutAMarkerChoosesTheFirstCandidate) {
  // The shell's documents folder is the first candidate; the monitor never creates its VexFX
  // folder, and nothing lands in the USERPROFILE folder, which holds no marker. An empty value
  // switches on as any other does.
  const std::string user = UserFolder("fxperf");
  for (const char* value : {"1", ""}) {
    SCOPED_TRACE(std::string("FX_PERF=\"") + value + "\"");
    SetEnv("FX_PERF", value);
    SetEnv("OneDrive", nullptr);
    SetEnv("USERPROFILE", user.c_str());
    SetEnv("PUBLIC", nullptr);
    Clocked clock;
    diag::PerfSwitch perfSwitch(clock);
    diag::FrameMonitor monitor(perfSwitch);
    Frames(clock, monitor, 0.0);
    EXPECT_TRUE(monitor.Enabled());
    const std::vector<std::string> folders = diag::CandidateFolders(diag::HostSystem());
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(perfSwitch.Folder(), folders[0]);
    EXPECT_EQ(ReadFile(user + "\\Documents\\VexFX\\perf.log"), "");
    monitor.Release();
  }
  SetEnv("FX_PERF", nullptr);
}

TEST(LocalTime, DateAndTimeOfDay) {
  const std::string t = diag::HostSystem().LocalTime();
  ASSERT_EQ(t.size(), 19u) << t;
  for (size_t i : {4u, 7u}) EXPECT_EQ(t[i], '-') << t;
  EXPECT_EQ(t[10], ' ') << t;
  for (size_t i : {13u, 16u}) EXPECT_EQ(t[i], ':') << t;
}

}  // namespace
