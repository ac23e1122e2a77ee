// The budgets of --check, on navi21: what each configuration's frame may cost in copy passes of
// its size, and what a pass of few fragments may cost.
#pragma once

#include <string>
#include <vector>

#include "frame_model.h"

namespace gpucost {

struct Budget {
  const char* config;
  double copies1080, copies4K;  // the most its frame may cost, in copy passes of 1920 x 1080 and 3840 x 2160
};

// Every configuration of Configs() has its row; a row whose configuration was not priced fails.
const std::vector<Budget>& Budgets();

constexpr double kFewFragments = 64 * 160;  // less than one wave per SIMD of navi21
constexpr double kFewFragmentsUs = 20.0;    // the most such a pass may cost

struct PricedPass {
  std::string program;
  double fragments = 0;
  Cost cost;  // navi21
};

struct PricedFrame {
  std::string config;
  int w = 0, h = 0;
  std::vector<PricedPass> passes;
  double copyUs = 0;  // a plain copy pass of the same size, navi21
};

// One line for each budget the frames exceed and each budget row without its frame at one of
// the widths rendered.
std::vector<std::string> CheckBudgets(const std::vector<PricedFrame>& frames, const std::vector<int>& widths);

}  // namespace gpucost
