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
//   gpu_cost [--check] [--quick | --fixtures] [DIR]
//                                all three; DIR keeps the texts and statistics (a temporary
//                                folder by default); --check also applies the budgets (budgets.cpp)
//                                and the model's fixtures (fixtures.cpp) and exits 1 when one
//                                fails; --quick renders 1920 x 1080 only (the CI check);
//                                --fixtures renders the fixtures alone
//   gpu_cost compile DIR FAMILY  step 2 alone, in the environment of one family
// The figures are estimates of issue rate and latency: no caches, no rasteriser, no draw
// overhead, nothing measured (README, "What a GPU would pay").
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "budgets.h"
#include "compile_radv.h"
#include "families.h"
#include "fixtures.h"
#include "frame_model.h"
#include "record_draws.h"

namespace gpucost {
namespace {

// One row of a frame's table: consecutive draws of one program in one group and size.
struct Row {
  size_t first = 0, count = 0;
  Cost cost[std::size(kFamilies)];
};

void PrintPrograms(const std::map<GLuint, Program>& programs) {
  std::printf("gpu_cost: AMD's shader compiler (ACO, Mesa RADV without hardware), fragment stage of every program\n"
              "the frames below use; cycles as ACO gives them (8 turns a loop); \"slowest\" is one wave through\n"
              "every block, without ACO's branch weights\n\n%-5s %-16s", "id", "program");
  for (const Family& f : kFamilies) std::printf(" | %-10s %6s %5s %5s %6s %8s %8s %8s", f.name, "instrs", "vgprs", "waves",
                                                "spills", "latency", "slowest", "inv.thr.");
  std::printf("\n");
  for (const auto& [id, p] : programs) {
    std::printf("%-5u %-16s", id, p.name.c_str());
    for (const Family& f : kFamilies) {
      const Stats& s = p.stats.at(f.name).front();
      std::printf(" | %-10s %6.0f %5.0f %5.0f %6.0f %8.0f %8.0f %8.0f", "", s.instructions, s.vgprs, s.waves, s.spills,
                  s.latency, s.slowest, s.throughput);
    }
    std::printf("\n");
  }
  for (const Family& f : kFamilies) std::printf("%s\n", f.label);
}

int Main(int argc, char** argv) {
  bool check = false;
  Scope scope = Scope::kFull;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0)
      check = true;
    else if (std::strcmp(argv[i], "--quick") == 0)
      scope = Scope::kQuick;
    else if (std::strcmp(argv[i], "--fixtures") == 0)
      scope = Scope::kFixtures;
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
  if (!RecordFrames(recording, scope, DrawFixtures, error)) {
    std::fprintf(stderr, "gpu_cost: %s\n", error.c_str());
    return 1;
  }
  std::map<GLuint, Program> programs;
  if (!CompilePrograms(recording, dir, argv[0], programs)) return 1;

  std::vector<std::string> failures;
  PrintPrograms(programs);
  for (const auto& [id, p] : programs)
    for (const Family& f : kFamilies)
      if (p.stats.at(f.name).front().spills > 0)
        failures.push_back("program " + std::to_string(id) + " (" + p.name + ") spills " +
                           std::to_string(static_cast<int>(p.stats.at(f.name).front().spills)) + " registers on " +
                           f.name);

  // The copy pass of each size, per family.
  std::map<int, std::vector<double>> copyUs;
  for (const Frame& frame : recording.frames)
    if (frame.config == "copy")
      for (const Family& f : kFamilies) {
        double us = 0;
        for (const DrawRecord& d : frame.draws) us += DrawCost(programs.at(d.program), d, f).us;
        copyUs[frame.w].push_back(us);
      }

  std::printf("\nframe model: us per pass = max(waves x inv.thr. / SIMDs, latency of the slowest wave, bytes / "
              "bandwidth),\nwith the loops at their true turns, the fragments that pass the stencil and the bytes of "
              "the texels\nreached; groups as the pass timer names them; budgets on navi21\n");
  std::vector<PricedFrame> priced;
  std::map<std::pair<std::string, int>, std::vector<double>> frameUs;  // (config, width): per family
  std::vector<int> widths;
  for (const Frame& frame : recording.frames) {
    if (frame.config == "copy" || IsFixture(frame.config)) continue;
    if (std::find(widths.begin(), widths.end(), frame.w) == widths.end()) widths.push_back(frame.w);
    std::printf("\n%s, %dx%d\n%-7s %-16s %9s %5s %-14s", frame.config.c_str(), frame.w, frame.h, "group", "program",
                "fragments", "draws", "turns mean/max");
    for (const Family& f : kFamilies) std::printf(" | %-9s %7s %7s %7s %7s", f.name, "issue", "lat.", "mem.", "us");
    std::printf("\n");
    PricedFrame pf{frame.config, frame.w, frame.h, {}, copyUs[frame.w][0]};
    std::vector<double> total(std::size(kFamilies), 0.0);
    std::map<int, std::vector<double>> groups;
    for (size_t i = 0; i < frame.draws.size();) {
      const DrawRecord& d = frame.draws[i];
      const Program& p = programs.at(d.program);
      Row row{i, 0, {}};
      double fragments = 0;
      for (size_t j = i; j < frame.draws.size() && frame.draws[j].program == d.program &&
                         frame.draws[j].group == d.group;
           ++j) {
        for (size_t k = 0; k < std::size(kFamilies); ++k) {
          const Cost c = DrawCost(p, frame.draws[j], kFamilies[k]);
          row.cost[k].us += c.us;
          row.cost[k].issueUs += c.issueUs;
          row.cost[k].latencyUs += c.latencyUs;
          row.cost[k].memoryUs += c.memoryUs;
          if (k == 0) pf.passes.push_back({p.name, frame.draws[j].fragments, c});
          total[k] += c.us;
          auto& g = groups[d.group];
          g.resize(std::size(kFamilies));
          g[k] += c.us;
        }
        fragments += frame.draws[j].fragments;
        ++row.count;
      }
      std::string turns;
      for (const auto& [index, t] : d.loops) {
        char part[48];
        std::snprintf(part, sizeof part, "%s%.0f/%.0f", turns.empty() ? "" : " ", t.mean, t.max);
        turns += part;
      }
      std::printf("%-7s %-16s %9.0f %5zu %-14s", d.group >= 0 ? kGroupNames[d.group] : "-", p.name.c_str(), fragments,
                  row.count, turns.empty() ? "-" : turns.c_str());
      for (size_t k = 0; k < std::size(kFamilies); ++k)
        std::printf(" | %-9s %7.2f %7.2f %7.2f %7.2f", "", row.cost[k].issueUs, row.cost[k].latencyUs,
                    row.cost[k].memoryUs, row.cost[k].us);
      std::printf("\n");
      i += row.count;
    }
    for (size_t k = 0; k < std::size(kFamilies); ++k) {
      std::printf("%-9s groups us:", kFamilies[k].name);
      for (const auto& [g, us] : groups)
        if (g >= 0) std::printf(" %s %.1f", kGroupNames[g], us[k]);
      std::printf("; frame %.3f ms = %.1f copy passes (copy %.3f ms)\n", total[k] / 1000.0,
                  total[k] / copyUs[frame.w][k], copyUs[frame.w][k] / 1000.0);
    }
    frameUs[{frame.config, frame.w}] = total;
    priced.push_back(std::move(pf));
  }

  // The summary: every configuration on both families, in copy passes, beside its budget.
  for (int w : widths) {
    std::printf("\nsummary at width %d: ms per frame and copy passes of that size\n%-30s", w, "config");
    for (const Family& f : kFamilies) std::printf(" | %-9s %7s %6s %6s", f.name, "ms", "copies", "x dflt");
    std::printf(" | budget\n");
    for (const Config& config : Configs()) {
      const auto found = frameUs.find({config.name, w});
      if (found == frameUs.end()) continue;
      std::printf("%-30s", config.name);
      for (size_t k = 0; k < std::size(kFamilies); ++k)
        std::printf(" | %-9s %7.3f %6.1f %6.2f", "", found->second[k] / 1000.0, found->second[k] / copyUs[w][k],
                    found->second[k] / frameUs[{"defaults", w}][k]);
      for (const Budget& b : Budgets())
        if (config.name == std::string(b.config)) std::printf(" | %.1f", w > 1920 ? b.copies4K : b.copies1080);
      std::printf("\n");
    }
  }

  const std::vector<std::string> over = CheckBudgets(priced, widths);
  failures.insert(failures.end(), over.begin(), over.end());
  const std::vector<std::string> wrong = CheckFixtures(recording, programs);
  failures.insert(failures.end(), wrong.begin(), wrong.end());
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
