#include "diagnostics/pass_timer.h"

#include "diagnostics/system.h"

namespace diag {

// Timestamps, not GL_TIME_ELAPSED: elapsed-time queries do not nest, so ours would fail, or end
// the host's own, whenever the host times the frame around us.
void PassTimer::Begin(int pass) {
  if (!on_ || pass < 0 || pass >= kPassCount) return;
  if (!queries_.Made()) queries_.Make();
  glQueryCounter(queries_[static_cast<size_t>(pass)], GL_TIMESTAMP);
  if (active_ >= 0) end_[active_] = pass;
  pending_[pass] = true;
  active_ = pass;
}

void PassTimer::Report() {
  if (!on_) return;
  if (active_ >= 0) {
    glQueryCounter(queries_[kPassCount], GL_TIMESTAMP);
    end_[active_] = kPassCount;
    active_ = -1;
  }
  for (int i = 0; i < kPassCount; ++i) {
    if (!pending_[i]) continue;
    GLuint64 start = 0, end = 0;
    glGetQueryObjectui64v(queries_[static_cast<size_t>(i)], GL_QUERY_RESULT, &start);
    glGetQueryObjectui64v(queries_[static_cast<size_t>(end_[i])], GL_QUERY_RESULT, &end);
    if (start < end) sums_[i] += static_cast<double>(end - start) / 1e6;
    pending_[i] = false;
  }
  if (++frames_ < 30) return;
  frames_ = 0;
  std::fprintf(out_,
               "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f debris %.3f\n",
               sums_[0] / 30, sums_[1] / 30, sums_[2] / 30, sums_[3] / 30, sums_[4] / 30, sums_[5] / 30,
               sums_[6] / 30, sums_[7] / 30);
  for (double& sum : sums_) sum = 0.0;
}

void PassTimer::Release() {
  queries_.Release();
  for (bool& p : pending_) p = false;
  active_ = -1;
}

namespace {
// Read once, when the library is loaded.
const bool passTimesWanted = [] {
  std::string value;
  return HostSystem().Env("FX_PASS_TIMES", value);
}();
}  // namespace

bool PassTimesWanted() { return passTimesWanted; }

}  // namespace diag
