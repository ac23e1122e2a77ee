// A live source read on a thread of its own, so that a camera or pipe that stalls, ends or never
// delivers cannot hold up the window showing it: the window takes the newest frame when one has
// come and asks how long the source has been silent.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "video.h"
#include "video_reader.h"

namespace vexhost {

class LiveFeed {
 public:
  // Starts reading `device` (VideoReader::OpenLive). Fails at once, with one line, only when the
  // device does not exist; whatever else goes wrong comes later as problem().
  static std::unique_ptr<LiveFeed> Start(const std::string& device, std::string& error);
  // Asks the reader to stop and waits for it: it gives up within about a tenth of a second.
  ~LiveFeed();
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;

  // Waits at most `seconds` for the source to open or to fail; true once it is open.
  bool WaitOpen(double seconds);
  // The newest frame since the last call, if one came (frames not taken in time are dropped).
  bool Take(VideoFrame& frame);
  bool open() const;
  // Failed to open, or its stream ended or broke; problem() says how.
  bool ended() const;
  std::string problem() const;
  // Seconds since the last frame came, or since the start before the first.
  double silence() const;
  // Known once open.
  int width() const;
  int height() const;
  Rational timeBase() const;
  Rational frameRate() const;
  const std::string& device() const { return device_; }

 private:
  using Clock = std::chrono::steady_clock;
  explicit LiveFeed(std::string device) : device_(std::move(device)) {}
  void Read();

  const std::string device_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false, ended_ = false, fresh_ = false;
  std::string problem_;
  VideoFrame latest_;
  Clock::time_point heard_ = Clock::now();
  int width_ = 0, height_ = 0;
  Rational timeBase_{1, 1000000}, frameRate_{0, 1};
  std::thread thread_;  // last: starts once everything it uses is made
};

}  // namespace vexhost
