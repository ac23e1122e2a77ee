// A loaded FFGL plug-in library: the raw entry points, nothing interpreted. Host builds the
// typed layer on top.
#pragma once

#include <memory>
#include <string>

#include "ffgl_abi.h"

namespace vexhost {

class PluginLibrary {
 public:
  // Opens the library (dlopen with RTLD_NOW | RTLD_LOCAL, or LoadLibraryW on Windows: the files
  // plugin_library_*.cpp) and resolves `plugMain` and, if present, `SetLogCallback`. Returns
  // null with a readable `error` for a missing file, a file the loader rejects, or a library
  // without `plugMain`.
  static std::unique_ptr<PluginLibrary> Load(const std::string& path, std::string& error);
  ~PluginLibrary();  // unloads
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  FFMixed Call(FFUInt32 code, FFMixed input, FFInstanceID instance) const;
  // The input as a u32, with the upper half of the union zeroed.
  FFMixed CallValue(FFUInt32 code, FFUInt32 input, FFInstanceID instance = nullptr) const;
  FFMixed CallPointer(FFUInt32 code, void* input, FFInstanceID instance = nullptr) const;
  // Registers the host's logger; false when the library exports no SetLogCallback.
  bool SetLogCallback(FFLogCallback callback) const;
  const std::string& path() const { return path_; }

 private:
  PluginLibrary() = default;
  void* handle_ = nullptr;
  FF_Main_FuncPtr main_ = nullptr;
  FF_SetLogCallback_FuncPtr setLogCallback_ = nullptr;
  std::string path_;
};

}  // namespace vexhost
