#include "frame_model.h"

#include <algorithm>
#include <cmath>

#include "loops.h"

namespace gpucost {

Cost DrawCost(const Program& p, const DrawRecord& d, const Family& f) {
  const std::vector<Stats>& s = p.stats.at(f.name);
  // The slowest wave's latency: every block it can run, at the true turns of its loops.
  double latency = s.back().slowest, throughput = s.back().throughput;
  for (size_t k = 0; k < p.loops.size(); ++k) {
    const Loop& loop = Loops()[static_cast<size_t>(p.loops[k])];
    Turns t;
    for (const auto& [index, turns] : d.loops)
      if (index == p.loops[k]) t = turns;
    const bool unrolled = s[k].branches == s[k + 1].branches;
    latency += (s[k].slowest - s[k + 1].slowest) * (unrolled ? 1.0 : t.max / loop.aco);
    throughput += (s[k].throughput - s[k + 1].throughput) * (unrolled ? 1.0 : t.mean / loop.aco);
  }
  const double cyclesPerUs = f.ghz * 1000.0;
  Cost c;
  if (d.fragments <= 0) return c;  // no fragment passed its test: no wave runs
  c.issueUs = std::ceil(d.fragments / 64.0) * throughput / f.simds / cyclesPerUs;
  c.latencyUs = latency / cyclesPerUs;
  c.memoryUs = (d.bytesRead + d.bytesWritten) / (f.gbPerSecond * 1000.0);
  c.us = std::max({c.issueUs, c.latencyUs, c.memoryUs});
  return c;
}

}  // namespace gpucost
