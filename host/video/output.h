// Where rendered frames go: a folder of numbered PNGs, or a video file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "image.h"
#include "video.h"
#include "video_writer.h"

namespace vexhost {

// What frames are shown over where the output has no alpha. kNone keeps alpha (PNG frames only).
enum class Background { kDark, kChecker, kNone };
const Checker kDark{{22, 22, 26, 255}, {34, 34, 40, 255}, 16};
const Checker kGreyChecker{{102, 102, 102, 255}, {153, 153, 153, 255}, 16};

class Output {
 public:
  // PNG frames go into the folder `path`, made if needed; a video is the file `path`, whose folder
  // must exist. H.264 shows the frames over `background`, which must not be kNone; ProRes and
  // VP9 keep alpha. Frames come with times in `timeBase`.
  static std::unique_ptr<Output> Open(const std::string& path, std::optional<VideoKind> video, Background background,
                                      int width, int height, Rational timeBase, Rational frameRate,
                                      std::string& error);
  // Writes one premultiplied frame: straight alpha into PNGs and alpha videos, composited into
  // H.264 and background-shown PNGs.
  bool Write(const Image& premultiplied, int64_t pts, std::string& error);
  // Finishes a video; PNG frames are complete as they are written.
  bool Finish(std::string& error);
  const std::string& path() const { return path_; }
  // "PNG frames" or the kind of video.
  std::string Describe() const;

 private:
  Output() = default;
  std::string path_;
  std::optional<VideoKind> video_;
  Background background_ = Background::kDark;
  std::unique_ptr<VideoWriter> writer_;
  int written_ = 0;
};

}  // namespace vexhost
