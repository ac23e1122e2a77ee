// The example plug-in: "Vex Echo".
#include "effects/kemo_echo.h"
#include "identity.h"

namespace {
FXBase* Make() { return new Kemo_Echo(); }
}  // namespace

const vex::Identity vex::kIdentity = {"ZKEC", "Vex Echo", Make};
