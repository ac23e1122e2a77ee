// What a host sees of the plug-in before any frame: identity record and factory. Every plug-in
// library is the same shell around one `Identity`, defined in its own file (plugin/<name>.cpp).
#pragma once

#include "dispatch.h"

class FXBase;

namespace vex {

struct Identity {
  const char* code;  // the 4-byte unique identifier
  const char* name;  // up to 16 bytes
  FXBase* (*make)();  // a new effect object, no GL work
};

// The plug-in's identity; constant-initialised, so it is ready before the record is built.
extern const Identity kIdentity;

// The FFGL version a library is built for: each library is built twice, once per file
// (plugin/ffgl21.cpp, plugin/ffgl16.cpp).
struct Api {
  FFUInt32 major;
  FFUInt32 minor;
  bool ffgl1Only;
};
extern const Api kApi;

const ffgl::PluginDescription& Description();

}  // namespace vex
