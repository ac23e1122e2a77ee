#include "budgets.h"

#include <cstdio>

namespace gpucost {

// The targets: the defaults at most 4 copies at 1920 x 1080, everything else at most 6, and every
// configuration at most 5 at 3840 x 2160. A row above its target holds today's figure (rounded up
// to the next half copy), so that nothing gets dearer unnoticed.
const std::vector<Budget>& Budgets() {
  static const std::vector<Budget> budgets = {
      {"defaults", 5.5, 5},
      {"Sparks", 7, 5.5},
      {"Motion", 6, 5},
      {"Motion still", 6, 5},
      {"Studio 3D", 6.5, 5.5},
      {"Volume 3D", 6, 5},
      {"Clones 4", 6.5, 5},
      {"Render Scale 50%", 6, 5},
      {"Material Auto", 7, 5.5},
      {"Motion + Sparks", 8, 6},
      {"Studio 3D + Motion + Sparks", 10, 7.5},
      {"Clones 4 + Volume 3D + Sparks", 8.5, 7},
      {"everything", 11, 9},
  };
  return budgets;
}

std::vector<std::string> CheckBudgets(const std::vector<PricedFrame>& frames, const std::vector<int>& widths) {
  std::vector<std::string> failures;
  char line[320];
  for (const PricedFrame& frame : frames) {
    double us = 0;
    for (const PricedPass& pass : frame.passes) {
      us += pass.cost.us;
      if (pass.fragments < kFewFragments && pass.cost.us > kFewFragmentsUs) {
        std::snprintf(line, sizeof line, "%s %dx%d: pass %s of %.0f fragments costs %.1f us (over %.0f us)",
                      frame.config.c_str(), frame.w, frame.h, pass.program.c_str(), pass.fragments, pass.cost.us,
                      kFewFragmentsUs);
        failures.push_back(line);
      }
    }
    for (const Budget& b : Budgets()) {
      if (frame.config != b.config) continue;
      const double copies = us / frame.copyUs, budget = frame.w > 1920 ? b.copies4K : b.copies1080;
      if (copies > budget) {
        std::snprintf(line, sizeof line, "%s %dx%d: frame %.3f ms = %.1f copy passes (budget %.1f)", b.config, frame.w,
                      frame.h, us / 1000.0, copies, budget);
        failures.push_back(line);
      }
    }
  }
  for (const Budget& b : Budgets())
    for (int w : widths) {
      bool priced = false;
      for (const PricedFrame& frame : frames) priced |= frame.config == b.config && frame.w == w;
      if (!priced) {
        std::snprintf(line, sizeof line, "%s: no frame priced at width %d", b.config, w);
        failures.push_back(line);
      }
    }
  return failures;
}

}  // namespace gpucost
