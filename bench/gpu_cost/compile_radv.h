// Compiling through RADV: each recorded program goes through glslangValidator into SPIR-V, again
// with its listed loops left out one after another, and a child process per GPU family (the
// Vulkan ICD variables must be set before the loader starts) builds a graphics pipeline of each
// text on RADV's null device and writes ACO's statistics.
#pragma once

#include <GL/glew.h>

#include <map>
#include <string>
#include <vector>

#include "record_draws.h"

namespace gpucost {

struct Stats {
  double instructions = 0, vgprs = 0, waves = 0, spills = 0, latency = 0, throughput = 0, branches = 0;
  double slowest = 0;  // one wave's latency through every block, without ACO's branch weights
};

// The compiled programs: for each one its statistics as built and with the listed loops left
// out one after another.
struct Program {
  GLuint id = 0;
  std::string name;
  std::vector<int> loops;               // indices in Loops(), in removal order
  std::map<std::string, std::vector<Stats>> stats;  // family: [0] as built, [k] with loops[0..k-1] left out
};

// Every program of the recording through both families; `self` is this executable, run again
// as "self compile DIR FAMILY" in each family's environment. False with a note on stderr.
bool CompilePrograms(const Recording& recording, const std::string& dir, const std::string& self,
                     std::map<GLuint, Program>& programs);

// Builds every job of DIR/jobs.txt ("name vert.spv frag.spv" a line) on the device the
// environment gives and writes "name key=value ..." lines of the fragment stage's statistics.
int CompileJobs(const std::string& dir, const std::string& family);

bool Run(const std::string& command);

}  // namespace gpucost
