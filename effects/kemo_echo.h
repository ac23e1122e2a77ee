// "Vex Echo", the example effect: tinted copies of the keyed person trailing behind them, swung
// by the body's physics. docs/writing-an-effect.md walks through it.
#pragma once

#include "framework/fx_base.h"

class Kemo_Echo : public FXBase {
 public:
  Kemo_Echo();
};
