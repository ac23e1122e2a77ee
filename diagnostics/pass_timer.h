// The pass timer: the GPU time of each of the framework's passes, averaged over 30 frames and
// printed as one "passes ms:" line. One per instance: its queries belong to the instance's
// context, and instances may draw on several threads at once. Switched on by FX_PASS_TIMES when
// the library is loaded. It waits for its results at the end of every frame, so it stalls the
// pipeline while it is on.
#pragma once

#include <cstdio>

#include "diagnostics/queries.h"

namespace diag {

// Pass indices, in the order the frame runs them.
enum Pass { kStab, kFields, kHist, kPre, kState, kMain, kBlit, kDebris, kPassCount };

class PassTimer {
 public:
  PassTimer(bool on, std::FILE* out) : on_(on), out_(out) {}

  // At the start of pass i; ends the pass running before it.
  void Begin(int pass);
  // Once at the end of every frame: collects the frame's times; every 30th frame prints.
  void Report();
  // At GL clean-up: the timestamp queries are given back.
  void Release();

  bool On() const { return on_; }
  bool QueriesMade() const { return queries_.Made(); }

 private:
  bool on_;
  std::FILE* out_;
  Queries<kPassCount + 1> queries_;  // each pass's start stamp, then the frame's end stamp
  bool pending_[kPassCount] = {};
  int end_[kPassCount] = {};  // the stamp that ends each pass: the next pass's start, or the end
  int active_ = -1;
  double sums_[kPassCount] = {};
  int frames_ = 0;  // since the last line
};

// Whether FX_PASS_TIMES was set when the library was loaded.
bool PassTimesWanted();

}  // namespace diag
