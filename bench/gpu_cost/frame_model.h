// The frame model: each draw priced at max(waves x inverse throughput / SIMDs, one wave's
// latency, bytes / bandwidth) with the loops re-weighted to their true turns.
#pragma once

#include "compile_radv.h"
#include "families.h"
#include "record_draws.h"

namespace gpucost {

struct Cost {
  double us = 0;         // the estimate
  double latencyUs = 0;  // one wave, true turns
  double issueUs = 0;    // every wave's issue over the SIMDs
  double memoryUs = 0;   // bytes over the bandwidth
};

Cost DrawCost(const Program& p, const DrawRecord& d, const Family& f);

}  // namespace gpucost
