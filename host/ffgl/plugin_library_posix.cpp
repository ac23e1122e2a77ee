// Loading a plug-in on Linux and macOS: dlopen.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "plugin_library.h"

namespace vexhost {

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path, std::string& error) {
  // Without a slash dlopen searches the system's library paths instead of the current folder.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  struct stat info;
  // Checking the file first gives a plain 'not found' message with errno, rather than the loader's
  // text.
  if (stat(file.c_str(), &info) != 0) {
    error = "plug-in " + path + " not found: " + std::strerror(errno);
    return nullptr;
  }
  // Clears any stale loader error, so the dlerror after a failed dlopen reports this call's
  // reason.
  dlerror();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    error = "cannot load plug-in " + path + ": " + (reason ? reason : "unknown loader error");
    return nullptr;
  }
  void* entry = dlsym(handle, "plugMain");
  if (!entry) {
    // No PluginLibrary owns the handle yet, so it must be closed here or it would stay loaded.
    dlclose(handle);
    error = path + " is not an FFGL plug-in: it exports no plugMain";
    return nullptr;
  }
  std::unique_ptr<PluginLibrary> library(new PluginLibrary());
  library->handle_ = handle;
  library->main_ = reinterpret_cast<FF_Main_FuncPtr>(entry);
  // An absent SetLogCallback resolves to null, which PluginLibrary::SetLogCallback later reports
  // as false.
  library->setLogCallback_ = reinterpret_cast<FF_SetLogCallback_FuncPtr>(dlsym(handle, "SetLogCallback"));
  library->path_ = path;
  return library;
}

PluginLibrary::~PluginLibrary() { dlclose(handle_); }

}  // namespace vexhost
