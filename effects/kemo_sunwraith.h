// "Vex Sunwraith": golden, translucent, jittering clones of the keyed person beside them.
#pragma once

#include "framework/fx_base.h"

class Kemo_Sunwraith : public FXBase {
 public:
  Kemo_Sunwraith();
};
