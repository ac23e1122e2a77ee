// Loading a plug-in on Windows: LoadLibraryW on the UTF-16 form of the UTF-8 path.
#include <windows.h>

#include "plugin_library.h"

namespace vexhost {
namespace {

// Converts in two passes: the first call returns the length in wide characters, the second fills
// the buffer. Because the size is given explicitly, no NUL is counted. A zero length (empty input
// or a failed conversion) yields an empty string.
std::wstring Wide(const std::string& text) {
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], length);
  return wide;
}

template <typename F>
F Entry(HMODULE module, const char* name) {
  // The cast goes through void* so that the FARPROC becomes the requested function-pointer type.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path, std::string& error) {
  const std::wstring file = Wide(path);
  // A missing file is reported with GetLastError before LoadLibraryW is tried.
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    error = "plug-in " + path + " not found: error " + std::to_string(GetLastError());
    return nullptr;
  }
  HMODULE module = LoadLibraryW(file.c_str());
  if (!module) {
    error = "cannot load plug-in " + path + ": error " + std::to_string(GetLastError());
    return nullptr;
  }
  auto entry = Entry<FF_Main_FuncPtr>(module, "plugMain");
  if (!entry) {
    // No PluginLibrary owns the module yet, so it is freed here when plugMain is absent.
    FreeLibrary(module);
    error = path + " is not an FFGL plug-in: it exports no plugMain";
    return nullptr;
  }
  std::unique_ptr<PluginLibrary> library(new PluginLibrary());
  library->handle_ = module;
  library->main_ = entry;
  // Null when the library exports no SetLogCallback.
  library->setLogCallback_ = Entry<FF_SetLogCallback_FuncPtr>(module, "SetLogCallback");
  library->path_ = path;
  return library;
}

PluginLibrary::~PluginLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

}  // namespace vexhost
