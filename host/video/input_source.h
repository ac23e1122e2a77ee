// Where input pictures come from: the built-in sample clip, one still, a numbered PNG sequence
// that loops, or a video file. Pictures come premultiplied at the output size; pictures of
// another shape are fitted with their aspect kept.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "image.h"
#include "video.h"
#include "video_reader.h"

namespace vexhost {

struct InputFrame {
  Image picture;
  int64_t pts = 0;  // in the source's time base
};

class InputSource {
 public:
  // Answers "" or the problem with the input. An empty name is the sample clip; a name with '%'
  // a numbered PNG sequence; a .png file a still; anything else a video file. Stills, sequences
  // and the sample clip are timed at `fps`, a video by its own timestamps. `fill` scales
  // pictures of another shape to cover the frame instead of fitting inside it.
  std::string Open(const std::string& name, double fps, bool fill);
  // The first picture's size, for a default output size; 0 x 0 for the sample clip.
  std::pair<int, int> Size() const { return size_; }
  // Whether frame `index` is within the input: always for the sample clip, a still or a
  // sequence; a video ends. False with `error` set when reading fails. A file of one frame is a
  // still, whatever its format.
  bool Has(int index, std::string& error);
  // Frame `index` at `width` x `height`; nothing when it cannot be read (`error` says why).
  // Sequences and videos loop past their end, a video's times running on by whole loops, so a
  // caller that wants a fixed number of frames (the contact sheet) gets them from any clip.
  std::optional<InputFrame> Frame(int index, int width, int height, std::string& error);
  // The unit of the frames' pts and the nominal frame rate.
  Rational timeBase() const { return timeBase_; }
  Rational frameRate() const { return frameRate_; }
  // Frames in a numbered sequence; 0 for other inputs.
  int count() const { return count_; }
  // Frames in a video as its header tells; 0 when unknown or not a video.
  int64_t videoLength() const { return videoLength_; }
  bool video() const { return reader_ != nullptr; }

 private:
  bool ParsePattern(const std::string& pattern);
  std::string Name(int number) const;
  std::string Rewind();

  std::string name_;
  bool fill_ = false;
  std::pair<int, int> size_{0, 0};
  Rational timeBase_{1, 30};
  Rational frameRate_{30, 1};
  // Numbered sequences: the user's text is never used as a format, only "%d" or "%0Nd".
  std::string before_, after_;
  bool zeroPad_ = false;
  int width_ = 0;
  int first_ = 0;
  int count_ = 0;
  // A still, kept fitted to the last size asked for.
  Image still_;
  Image fitted_;
  // A video decodes forward; going back starts it again. Its length and the duration of one
  // loop are known once its end has been reached.
  std::unique_ptr<VideoReader> reader_;
  VideoFrame current_;
  int decoded_ = -1;
  int64_t videoLength_ = 0;
  int64_t step_ = 0;  // between the last two frames decoded
  int frames_ = 0;
  int64_t loopPts_ = 0;
};

}  // namespace vexhost
