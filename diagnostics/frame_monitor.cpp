/*
 * Times each frame on the CPU and GPU and, when switched on, writes one perf.log line per 5-second
 * period. PerfSwitch holds the process-wide on/off answer and log folder, guarded by mutex_, while
 * look_ keeps lookers one at a time. FrameBegin checks the switch every 3 s, stamps the CPU start
 * and, when its ring slot is free, a GPU start timestamp. FrameEnd stamps the GPU end and moves to
 * the next slot. ReadBack takes only results already available, so GPU times arrive a few frames
 * late and no frame waits.
 */
#include "diagnostics/frame_monitor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace diag {

void PerfSwitch::Check(double now) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Skips when not yet due. nextCheck_ is only ever set 3 s ahead, so a gap over 10 s means the
    // clock went back: nextCheck_ 13 at now 2 looks at once.
    if (now < nextCheck_ && nextCheck_ - now <= 10.0) return;
    // Set before the look, so threads arriving meanwhile return early rather than look too.
    nextCheck_ = now + 3.0;
  }
  std::lock_guard<std::mutex> looking(look_);
  std::string value;
  bool on = system_.Env("FX_PERF", value);
  // An empty candidate list is asked for again on the next look.
  if (candidates_.empty())
    for (std::string& folder : CandidateFolders(system_)) candidates_.push_back({folder, folder + "perf_on"});
  const Candidate* found = nullptr;
  for (const Candidate& c : candidates_) {
    if (system_.Exists(c.marker)) {
      on = true;
      found = &c;
      break;
    }
  }
  // FX_PERF with no marker file logs to the first candidate.
  if (!found && on && !candidates_.empty()) found = &candidates_.front();
  std::lock_guard<std::mutex> lock(mutex_);
  on_ = on;
  if (found)
    folder_ = found->folder;
  else
    folder_.clear();
}

bool PerfSwitch::On() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return on_;
}

std::string PerfSwitch::Folder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return folder_;
}

bool PerfSwitch::Read(std::string& folder) const {
  std::lock_guard<std::mutex> lock(mutex_);
  folder = folder_;
  return on_;
}

PerfSwitch& ProcessSwitch() {
  static PerfSwitch perfSwitch(HostSystem());
  return perfSwitch;
}

void FrameMonitor::SetName(const char* name, size_t size) {
  // Stops at the first zero byte within min(size, 16), so a longer name is cut at 16 bytes.
  name_.assign(name, strnlen(name, std::min<size_t>(size, 16)));
}

void FrameMonitor::StartPeriod(double now) {
  nextReport_ = now + 5.0;
  periodStart_ = now;
  cpuTotal_ = cpuMax_ = gpuTotal_ = gpuMax_ = 0.0;
  cpuCount_ = gpuCount_ = 0;
}

void FrameMonitor::FrameBegin() {
  const double now = switch_.system().Now();
  if (now >= nextCheck_) {
    nextCheck_ = now + 3.0;
    switch_.Check(now);
    if (!switch_.Read(folder_)) {
      enabled_ = false;
      return;
    }
    // A fresh period on switching on, so sums from before the switch went off are not reported.
    if (!enabled_) StartPeriod(now);
    enabled_ = true;
  } else if (!enabled_) {
    return;
  }
  frameStart_ = now;
  if (!queries_.Made()) {
    queries_.Make();
    std::fill(std::begin(pending_), std::end(pending_), false);
    slot_ = 0;
  }
  ReadBack();
  // The same test FrameEnd makes, so the start and end stamps go into one slot as a pair.
  if (!pending_[slot_]) glQueryCounter(queries_[2 * slot_], GL_TIMESTAMP);
}

// Slots whose end stamp has arrived; the others stay pending for a later frame.
void FrameMonitor::ReadBack() {
  for (int k = 0; k < kSlots; ++k) {
    if (!pending_[k]) continue;
    GLint available = GL_FALSE;
    glGetQueryObjectiv(queries_[2 * k + 1], GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available) continue;
    GLuint64 start = 0, end = 0;
    glGetQueryObjectui64v(queries_[2 * k], GL_QUERY_RESULT, &start);
    glGetQueryObjectui64v(queries_[2 * k + 1], GL_QUERY_RESULT, &end);
    pending_[k] = false;
    if (start < end) {
      const double ms = static_cast<double>(end - start) / 1e6;
      gpuTotal_ += ms;
      gpuCount_ += 1;
      gpuMax_ = std::max(gpuMax_, ms);
    }
  }
}

void FrameMonitor::FrameEnd(int width, int height, float scale) {
  if (!enabled_) return;
  const double now = switch_.system().Now();
  // A slot still pending gives this frame no GPU sample.
  if (!pending_[slot_]) {
    glQueryCounter(queries_[2 * slot_ + 1], GL_TIMESTAMP);
    pending_[slot_] = true;
    slot_ = (slot_ + 1) % kSlots;
  }
  const double ms = (now - frameStart_) * 1000.0;
  cpuTotal_ += ms;
  cpuCount_ += 1;
  cpuMax_ = std::max(cpuMax_, ms);
  if (now < nextReport_) return;

  // The 1 ms floor keeps fps finite for a period of no length.
  const double elapsed = std::max(now - periodStart_, 0.001);
  const std::string time = switch_.system().LocalTime().substr(0, 31);
  const char* format =
      "%s  %-16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  cpu %5.2f ms (max %5.2f)\n";
  const double fps = cpuCount_ / elapsed;
  // -1 marks a period with no GPU sample.
  const double gpu = gpuCount_ ? gpuTotal_ / gpuCount_ : -1.0;
  const double cpu = cpuTotal_ / std::max(cpuCount_, 1);
  const double percent = static_cast<double>(scale) * 100.0;
  // Measures the line first, then formats into a buffer one byte longer for the terminator, which
  // pop_back drops.
  const int size = std::snprintf(nullptr, 0, format, time.c_str(), name_.c_str(), width, height, percent, fps, gpu,
                                 gpuMax_, cpu, cpuMax_);
  std::string line(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(&line[0], line.size(), format, time.c_str(), name_.c_str(), width, height, percent, fps, gpu, gpuMax_,
                cpu, cpuMax_);
  line.pop_back();
  // A folder that is missing or closed to us drops the line; measuring goes on.
  switch_.system().Append(folder_ + "perf.log", line);
  StartPeriod(now);
}

void FrameMonitor::Release() {
  queries_.Release();
  std::fill(std::begin(pending_), std::end(pending_), false);
}

}  // namespace diag
