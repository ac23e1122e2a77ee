// The loops of the programs whose turns ACO cannot know, and what they really turn in a draw.
#pragma once

#include <functional>
#include <vector>

#include "record_draws.h"

namespace gpucost {

// A loop of a program whose turns ACO cannot know: ACO weighs a loop's body as if it turned 8
// times at the first depth and 32 at the second. `aco` is that weight for this statement as it
// stands in the compiled program. A loop the compiler unrolled leaves no branch behind (the
// program without it has as many branches): its share is exact already and is not scaled.
struct Loop {
  const char* marker;  // the loop's first line as the text has it
  double aco;
  std::function<Turns(const DrawState&)> turns;  // over a fragment's whole run
};

// A program's cost at true turns: ACO's figure with every listed loop removed, plus each loop's
// share (the figure with the loops listed before it removed, less the figure with it removed
// too) scaled from ACO's weight to the true turns. Inner loops are listed before the loop they
// sit in.
const std::vector<Loop>& Loops();

}  // namespace gpucost
