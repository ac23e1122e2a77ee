// The frame monitor: per effect instance, the CPU and GPU time of each frame, summed into one
// line of perf.log every 5 seconds. Switched on for the whole process by FX_PERF or a perf_on
// marker file, looked at every few seconds so it can be switched while the host runs. It never
// waits for the GPU: a frame's timestamps are read back at a later frame, up to 4 frames on.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "diagnostics/queries.h"
#include "diagnostics/system.h"

namespace diag {

// The switch shared by every instance of the process, on whatever thread each draws. A look at the
// file system happens outside the lock that guards the answer, so a slow disk delays only the
// frame that looks.
class PerfSwitch {
 public:
  explicit PerfSwitch(System& system) : system_(system) {}

  // Looks at the environment and the marker files when due (every 3 s, or at once when the clock
  // went back).
  void Check(double now);
  bool On() const;
  // Where perf.log goes: the folder holding the marker, else the first candidate; empty when
  // there is none (the log then goes to the current directory).
  std::string Folder() const;
  // Both at once, the folder copied into `folder` (which keeps its memory from frame to frame).
  bool Read(std::string& folder) const;
  System& system() const { return system_; }

 private:
  System& system_;
  mutable std::mutex mutex_;  // on_, folder_, nextCheck_
  bool on_ = false;
  std::string folder_;
  double nextCheck_ = 0.0;
  // Made once, when a look finds any; the marker paths are kept so that a look allocates
  // nothing. Only the thread looking touches them.
  struct Candidate {
    std::string folder, marker;
  };
  std::mutex look_;
  std::vector<Candidate> candidates_;
};

// The process's switch, on the machine itself.
PerfSwitch& ProcessSwitch();

class FrameMonitor {
 public:
  explicit FrameMonitor(PerfSwitch& perfSwitch = ProcessSwitch()) : switch_(perfSwitch) {}

  // The name written in each line: up to 16 bytes, cut at the first zero byte.
  void SetName(const char* name, size_t size);

  // First thing of a frame, before any pass.
  void FrameBegin();
  // Last thing of a frame, with the host viewport size and the render scale of the frame.
  void FrameEnd(int width, int height, float scale);
  // At GL clean-up: the timestamp queries are given back.
  void Release();

  bool Enabled() const { return enabled_; }
  bool QueriesMade() const { return queries_.Made(); }

 private:
  static constexpr int kSlots = 4;  // frames in flight
  void StartPeriod(double now);
  void ReadBack();

  PerfSwitch& switch_;
  std::string name_;
  bool enabled_ = false;
  Queries<2 * kSlots> queries_;  // slot k: start 2k, end 2k + 1
  bool pending_[kSlots] = {};
  int slot_ = 0;
  double nextCheck_ = 0.0;
  double nextReport_ = 0.0;
  double periodStart_ = 0.0;
  double frameStart_ = 0.0;
  double cpuTotal_ = 0.0, cpuMax_ = 0.0;
  double gpuTotal_ = 0.0, gpuMax_ = 0.0;
  int cpuCount_ = 0, gpuCount_ = 0;
  std::string folder_;
};

}  // namespace diag
