/*
 * Reads a live camera on a background thread and hands the newest frame to the caller. Start
 * checks that the device path exists and launches the thread. The thread opens the reader,
 * publishes its size and timing, wakes WaitOpen through opened_, and then keeps replacing latest_.
 * Every field shared with the thread is read and written under mutex_, which is why even the plain
 * getters lock. The destructor sets stop_ and joins the thread.
 */
#include "live_feed.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vexhost {

std::unique_ptr<LiveFeed> LiveFeed::Start(const std::string& device, std::string& error) {
  struct stat info {};
  // Only the path is checked here. Opening the device happens on the thread, and its failure is
  // reported through ended() and problem().
  if (stat(device.c_str(), &info) != 0) {
    error = "cannot open camera " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<LiveFeed> feed(new LiveFeed(device));
  // Passing feed.get() to the thread holds because the destructor joins before any member is
  // destroyed.
  feed->thread_ = std::thread(&LiveFeed::Read, feed.get());
  return feed;
}

LiveFeed::~LiveFeed() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void LiveFeed::Read() {
  std::string error;
  std::unique_ptr<VideoReader> reader = VideoReader::OpenLive(device_, stop_, error);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reader) {
      open_ = true;
      width_ = reader->width();
      height_ = reader->height();
      timeBase_ = reader->timeBase();
      frameRate_ = reader->frameRate();
    } else {
      ended_ = true;
      problem_ = error.empty() ? "cannot open camera " + device_ : error;
    }
  }
  // The notify comes after the lock is released, and the thread notifies on both success and
  // failure, so a waiter wakes either way.
  opened_.notify_all();
  VideoFrame frame;
  // stop_ is checked between frames, so the destructor's join waits for the Next in progress to
  // return.
  while (reader && !stop_) {
    error.clear();
    if (!reader->Next(frame, error)) {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      problem_ = error.empty() ? "the camera " + device_ + " ended its stream" : error;
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the newest frame is kept. A frame not taken before the next one arrives is dropped.
    latest_ = std::move(frame);
    fresh_ = true;
    heard_ = Clock::now();
  }
}

// Returns false both on timeout and on a failed open. ended() tells the two apart.
bool LiveFeed::WaitOpen(double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  opened_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return open_ || ended_; });
  return open_;
}

// Each frame is delivered at most once. The call answers false when nothing new has arrived since
// the last Take.
bool LiveFeed::Take(VideoFrame& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!fresh_) return false;
  frame = std::move(latest_);
  fresh_ = false;
  return true;
}

bool LiveFeed::open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

bool LiveFeed::ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

std::string LiveFeed::problem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problem_;
}

// Gives the seconds since the thread last stored a frame.
double LiveFeed::silence() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::chrono::duration<double>(Clock::now() - heard_).count();
}

int LiveFeed::width() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return width_;
}

int LiveFeed::height() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return height_;
}

Rational LiveFeed::timeBase() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timeBase_;
}

Rational LiveFeed::frameRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frameRate_;
}

}  // namespace vexhost
