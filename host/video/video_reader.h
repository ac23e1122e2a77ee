// Frames of any video file FFmpeg's libraries can decode, as premultiplied RGBA with their times.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "image.h"
#include "video.h"

namespace vexhost {

struct VideoFrame {
  Image picture;    // premultiplied, the clip's own size, top-down rows
  int64_t pts = 0;  // in the reader's time base; the first frame is at 0
};

class VideoReader {
 public:
  // Opens the file's main video stream and a decoder for it (VP8 and VP9 with alpha through
  // libvpx, which reads the alpha layer). Only local files are read. Fails with one readable
  // line: a missing file, one that holds no video, a codec these libraries cannot decode.
  static std::unique_ptr<VideoReader> Open(const std::string& path, std::string& error);
  // A live source: a V4L2 camera such as /dev/video0 (a character device, through libavdevice),
  // or a named pipe or file another program writes a video stream into (any format these
  // libraries recognise: Y4M, NUT, Matroska ...). Its frames come as it sends them. No call on it
  // waits long: a camera is read without blocking, a pipe at most 0.1 s at a time, and opening
  // and Next give up once `stop` is set (Next then answers false with an empty `error`).
  static std::unique_ptr<VideoReader> OpenLive(const std::string& device, const std::atomic<bool>& stop,
                                               std::string& error);
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  // The next frame in presentation order. False at the end of the clip (`error` empty) or when
  // decoding fails (`error` says why). Straight alpha is premultiplied; frames without alpha
  // come out opaque. Times follow the file's timestamps, so a variable rate stays variable.
  bool Next(VideoFrame& frame, std::string& error);

  int width() const;
  int height() const;
  Rational timeBase() const;
  Rational frameRate() const;  // the nominal rate, {0, 1} when the file names none
  int64_t frameEstimate() const;  // from the file's header, 0 when unknown
  const std::string& codec() const;

  struct State;  // defined in video_reader.cpp alone

 private:
  explicit VideoReader(std::unique_ptr<State> state);
  // Finds the video stream of an opened input and starts its decoder.
  static std::unique_ptr<VideoReader> Start(std::unique_ptr<State> state, std::string& error);
  std::unique_ptr<State> state_;
};

}  // namespace vexhost
