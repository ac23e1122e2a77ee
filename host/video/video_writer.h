// Video files of rendered frames through FFmpeg's libraries: H.264 in MP4 to watch, ProRes 4444
// in QuickTime or VP9 in WebM keeping alpha for a host's deck.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image.h"
#include "video.h"

namespace vexhost {

class VideoWriter {
 public:
  // Creates `path` (its folder must exist). Frames come with times in `timeBase`; `frameRate` is
  // the nominal rate written in the header. H.264 needs an even width and height. Fails with one
  // readable line.
  static std::unique_ptr<VideoWriter> Open(const std::string& path, VideoKind kind, int width, int height,
                                           Rational timeBase, Rational frameRate, std::string& error);
  // Finishes the file if Finish was not called, so a stopped render still leaves one that plays.
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Encodes one frame of straight-alpha RGBA (H.264 keeps only the colour) at time `pts`; times
  // must increase.
  bool Write(const Image& straight, int64_t pts, std::string& error);
  // Drains the encoder and writes the file's index. The file plays from here on.
  bool Finish(std::string& error);

 private:
  struct State;
  explicit VideoWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vexhost
