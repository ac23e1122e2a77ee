// Linux and macOS: the documents folder named by XDG_DOCUMENTS_DIR, then the one under HOME.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "diagnostics/system.h"

namespace diag {
namespace {

class PosixSystem : public System {
 public:
  double Now() override {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) / 1e9;
  }
  std::string LocalTime() override {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    char text[32] = "";
    if (localtime_r(&t, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
  }
  bool Env(const char* name, std::string& value) override {
    const char* v = std::getenv(name);
    if (!v) return false;
    value = v;
    return true;
  }
  bool Exists(const std::string& path) override {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
  }
  bool Append(const std::string& path, const std::string& text) override {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) return false;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return true;
  }
};

// base + "/" + name + "/", without doubling a separator the base already ends with.
std::string Folder(std::string base, const char* name) {
  if (base.back() != '/') base += '/';
  return base + name + '/';
}

}  // namespace

System& HostSystem() {
  static PosixSystem system;
  return system;
}

std::vector<std::string> CandidateFolders(System& system) {
  std::vector<std::string> folders;
  std::string value;
  // An empty value names no folder (it would put the log at the root of the file system).
  if (system.Env("XDG_DOCUMENTS_DIR", value) && !value.empty()) folders.push_back(Folder(value, "VexFX"));
  if (system.Env("HOME", value) && !value.empty()) folders.push_back(Folder(Folder(value, "Documents"), "VexFX"));
  return folders;
}

}  // namespace diag
