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

const ffgl::PluginDescription& Description();

}  // namespace vex
