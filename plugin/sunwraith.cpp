// The aura plug-in: "Vex Sunwraith".
#include "effects/kemo_sunwraith.h"
#include "identity.h"

namespace {
FXBase* Make() { return new Kemo_Sunwraith(); }
}  // namespace

const vex::Identity vex::kIdentity = {"ZK31", "Vex Sunwraith", Make};
