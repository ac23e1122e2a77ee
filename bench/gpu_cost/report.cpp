// What the plug-in's frames would cost on AMD GPUs, estimated from the figures of AMD's shader
// compiler (ACO) through Mesa's RADV driver on a device without hardware. Three steps, each in
// its file (record_draws, compile_radv, frame_model); this one prints the tables and applies the
// budgets:
//   1. Frames of named configurations are rendered through the effect on llvmpipe (EGL). Every
//      draw is recorded as it is issued: its program, the timer group it belongs to, its
//      fragments, whether a conditional render lets it run, the bytes it reads and writes and
//      the true turns of the program's loops for that draw (from the bound textures, uniforms
//      and, for the debris render pass, the bins it reads).
//   2. Each program the draws used goes through glslangValidator into SPIR-V, and a child process
//      per GPU family (the Vulkan ICD variables must be set before the loader starts) builds a
//      graphics pipeline of it on RADV's null device and writes ACO's statistics.
//   3. The frame model prices each draw at max(waves x inverse throughput / SIMDs, one wave's
//      latency, bytes / bandwidth) with the loops re-weighted to their true turns, sums the
//      draws per timer group and per frame and compares the frame with a plain copy pass.
//   gpu_cost [--check] [--quick] [DIR]
//                                all three; DIR keeps the texts and statistics (a temporary
//                                folder by default); --check also applies the budgets below and
//                                exits 1 when one is exceeded; --quick renders 1920 x 1080 only,
//                                fewer frames and six of the configurations
//                                (the CI check)
//   gpu_cost compile DIR FAMILY  step 2 alone, in the environment of one family
// The figures are estimates of issue rate and latency: no caches, no rasteriser, no draw
// overhead, nothing measured (README, "What a GPU would pay").
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compile_radv.h"
#include "families.h"
#include "frame_model.h"
#include "record_draws.h"

namespace gpucost {
namespace {

// ---------------------------------------------------------------- the budgets of --check

constexpr double kFewFragments = 64 * 160;  // less than one wave per SIMD of navi21
constexpr double kFewFragmentsUs = 20.0;   // the most such a pass may cost on navi21
// The most a standard configuration's frame may cost on navi21, in copy passes of its size.
constexpr double kFrameCopies1080 = 10.0;
constexpr double kFrameCopies4K = 8.0;
// "Motion" moving or still: at most the defaults' frame plus this much, in ms.
constexpr double kMotionOverDefaultsMs = 0.1;

int Main(int argc, char** argv) {
  bool check = false, quick = false;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0)
      check = true;
    else if (std::strcmp(argv[i], "--quick") == 0)
      quick = true;
    else
      dir = argv[i];
  }
  if (dir.empty()) {
    char pattern[] = "/tmp/gpu_cost.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return 1;
    dir = made;
  }
  Run("mkdir -p '" + dir + "'");

  Recording recording;
  std::string error;
  if (!RecordFrames(recording, quick, error)) {
    std::fprintf(stderr, "gpu_cost: %s\n", error.c_str());
    return 1;
  }

  std::map<GLuint, Program> programs;
  if (!CompilePrograms(recording, dir, argv[0], programs)) return 1;

  // Step 3: the tables.
  const std::vector<Frame>& frames = recording.frames;
  std::vector<std::string> failures;
  std::printf("gpu_cost: AMD's shader compiler (ACO, Mesa RADV without hardware), fragment stage of every program\n"
              "the frames below use; latency and inverse throughput in cycles as ACO gives them (8 turns a loop)\n");
  for (const Family& f : kFamilies) {
    std::printf("\n%s\n%-5s %-16s %7s %6s %6s %6s %10s %10s\n", f.label, "id", "program", "instrs", "vgprs", "waves",
                "spills", "latency", "inv.thr.");
    for (const auto& [id, p] : programs) {
      const Stats& s = p.stats.at(f.name).front();
      std::printf("%-5u %-16s %7.0f %6.0f %6.0f %6.0f %10.0f %10.0f\n", id, p.name.c_str(), s.instructions, s.vgprs,
                  s.waves, s.spills, s.latency, s.throughput);
      if (s.spills > 0)
        failures.push_back("program " + std::to_string(id) + " (" + p.name + ") spills " +
                           std::to_string(static_cast<int>(s.spills)) + " registers on " + f.name);
    }
  }

  // Per configuration: the passes, then the groups and the frame.
  std::map<std::pair<std::string, int>, double> frameMs;  // (config, width), navi21
  std::map<int, double> copyMs;
  for (const Family& f : kFamilies) {
    std::printf("\nframe model, %s: us per pass = max(waves x inv.thr. / SIMDs, latency of one wave, bytes / bandwidth)\n"
                "with the loops at their true turns; groups as the pass timer names them\n",
                f.label);
    double copy[2] = {0, 0};
    for (const Frame& frame : frames)
      if (frame.config == "copy")
        for (const DrawRecord& d : frame.draws) copy[frame.w > 1920] += DrawCost(programs.at(d.program), d, f).us;
    if (&f == &kFamilies[0]) copyMs = {{1920, copy[0] / 1000.0}, {3840, copy[1] / 1000.0}};
    for (const Frame& frame : frames) {
      if (frame.config == "copy") continue;
      std::printf("\n%s, %dx%d\n%-7s %-16s %10s %6s %-16s %9s %9s %9s %9s\n", frame.config.c_str(), frame.w, frame.h,
                  "group", "program", "fragments", "draws", "turns (mean/max)", "issue us", "lat. us", "mem. us",
                  "us");
      double groups[kCopyGroup + 1] = {};
      double total = 0;
      // Consecutive draws of one program in one group and size are one row.
      for (size_t i = 0; i < frame.draws.size();) {
        const DrawRecord& d = frame.draws[i];
        const Program& p = programs.at(d.program);
        size_t j = i;
        double us = 0;
        Cost sum;
        while (j < frame.draws.size() && frame.draws[j].program == d.program && frame.draws[j].group == d.group &&
               frame.draws[j].fragments == d.fragments) {
          const Cost c = DrawCost(p, frame.draws[j], f);
          us += c.us;
          sum.issueUs += c.issueUs;
          sum.latencyUs += c.latencyUs;
          sum.memoryUs += c.memoryUs;
          if (&f == &kFamilies[0] && d.fragments < kFewFragments && c.us > kFewFragmentsUs) {
            char line[256];
            std::snprintf(line, sizeof line, "%s %dx%d: pass %s of %.0f fragments costs %.1f us (over %.0f us)",
                          frame.config.c_str(), frame.w, frame.h, p.name.c_str(), d.fragments, c.us, kFewFragmentsUs);
            failures.push_back(line);
          }
          ++j;
        }
        std::string turns;
        for (const auto& [index, t] : d.loops) {
          char part[48];
          std::snprintf(part, sizeof part, "%s%.0f/%.0f", turns.empty() ? "" : " ", t.mean, t.max);
          turns += part;
        }
        std::printf("%-7s %-16s %10.0f %6zu %-16s %9.2f %9.2f %9.2f %9.2f\n",
                    d.group >= 0 ? kGroupNames[d.group] : "-", p.name.c_str(), d.fragments, j - i,
                    turns.empty() ? "-" : turns.c_str(), sum.issueUs, sum.latencyUs, sum.memoryUs, us);
        if (d.group >= 0) groups[d.group] += us;
        total += us;
        i = j;
      }
      std::printf("groups us:");
      for (int g = 0; g < kCopyGroup; ++g)
        if (groups[g] > 0) std::printf(" %s %.1f", kGroupNames[g], groups[g]);
      const double c = copy[frame.w > 1920];
      std::printf("\nframe %.3f ms = %.1f copy passes (copy %.3f ms)\n", total / 1000.0, total / c, c / 1000.0);
      if (&f == &kFamilies[0]) frameMs[{frame.config, frame.w}] = total / 1000.0;
    }
  }

  // The summary: every configuration on both families, relative to the defaults.
  std::printf("\nsummary at 1920x1080: ms per frame, relative to the defaults\n%-18s", "config");
  for (const Family& f : kFamilies) std::printf(" %11s %8s", f.name, "x dflt");
  std::printf("\n");
  std::map<std::string, std::map<std::string, double>> perFamily;
  for (const Family& f : kFamilies)
    for (const Frame& frame : frames) {
      if (frame.w != 1920 || frame.config == "copy") continue;
      double us = 0;
      for (const DrawRecord& d : frame.draws) us += DrawCost(programs.at(d.program), d, f).us;
      perFamily[frame.config][f.name] = us / 1000.0;
    }
  for (const Config& config : Configs()) {
    if (!perFamily.count(config.name)) continue;
    std::printf("%-18s", config.name);
    for (const Family& f : kFamilies)
      std::printf(" %11.3f %8.2f", perFamily[config.name][f.name],
                  perFamily[config.name][f.name] / perFamily["defaults"][f.name]);
    std::printf("\n");
  }

  // Budgets on navi21.
  for (const auto& [key, ms] : frameMs) {
    const double copies = ms / copyMs[key.second];
    const double budget = key.second > 1920 ? kFrameCopies4K : kFrameCopies1080;
    if (copies > budget) {
      char line[256];
      std::snprintf(line, sizeof line, "%s at width %d: frame %.3f ms = %.1f copy passes (budget %.0f)",
                    key.first.c_str(), key.second, ms, copies, budget);
      failures.push_back(line);
    }
  }
  for (const char* motion : {"Motion", "Motion still"}) {
    const double over = frameMs[{motion, 1920}] - frameMs[{"defaults", 1920}];
    if (over > kMotionOverDefaultsMs) {
      char line[256];
      std::snprintf(line, sizeof line, "%s at 1920x1080: %.3f ms over the defaults' frame (budget %.2f ms)", motion,
                    over, kMotionOverDefaultsMs);
      failures.push_back(line);
    }
  }
  std::printf("\nstatistics and texts in %s\n", dir.c_str());
  if (!check) return 0;
  for (const std::string& f : failures) std::printf("gpu-cost FAIL: %s\n", f.c_str());
  if (failures.empty()) std::printf("gpu-cost: every budget kept\n");
  return failures.empty() ? 0 : 1;
}

}  // namespace
}  // namespace gpucost

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "compile") == 0) return gpucost::CompileJobs(argv[2], argv[3]);
  return gpucost::Main(argc, argv);
}
