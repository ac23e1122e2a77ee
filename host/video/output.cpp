/*
 * Output sends rendered frames either to a VideoWriter or to a folder of numbered PNGs, chosen
 * once in Open by whether `video` is set. Write turns each premultiplied frame into what the
 * target holds, straight alpha or a composite over a background, and then hands it on; Finish
 * matters only for video.
 */
#include "output.h"

#include <cstdio>
#include <filesystem>

namespace vexhost {

namespace {

std::string FramePath(const std::string& dir, int number) {
  char name[32];
  // written_ is raised before the name is made, so the first frame is frame_0001.png; %04d pads to
  // four digits and grows wider past 9999.
  std::snprintf(name, sizeof name, "frame_%04d.png", number);
  return (std::filesystem::path(dir) / name).string();
}

}  // namespace

std::unique_ptr<Output> Output::Open(const std::string& path, std::optional<VideoKind> video, Background background,
                                     int width, int height, Rational timeBase, Rational frameRate,
                                     std::string& error) {
  std::unique_ptr<Output> output(new Output);
  output->path_ = path;
  output->video_ = video;
  output->background_ = background;
  // Checked before any file or folder is made, so a refused request leaves nothing behind.
  if (video == VideoKind::kMp4 && background == Background::kNone) {
    error = "H.264 has no alpha: write " + path + " over --background dark or checker, or use .mov or .webm";
    return nullptr;
  }
  if (video) {
    output->writer_ = VideoWriter::Open(path, *video, width, height, timeBase, frameRate, error);
    return output->writer_ ? std::move(output) : nullptr;
  }
  std::error_code made;
  std::filesystem::create_directories(path, made);
  if (made) {
    error = "cannot create " + path + ": " + made.message();
    return nullptr;
  }
  return output;
}

bool Output::Write(const Image& premultiplied, int64_t pts, std::string& error) {
  // Example: PNG frames over kChecker give keepAlpha false and a composite over kGreyChecker,
  // while a .mov keeps alpha whatever the background.
  const bool keepAlpha = video_ ? video_ != VideoKind::kMp4 : background_ == Background::kNone;
  Image picture = premultiplied;
  if (keepAlpha)
    Unpremultiply(picture);
  else
    picture = Composite(premultiplied, background_ == Background::kChecker ? kGreyChecker : kDark);
  ++written_;
  if (writer_) return writer_->Write(picture, pts, error);
  return WritePng(FramePath(path_, written_), picture, error);
}

bool Output::Finish(std::string& error) { return !writer_ || writer_->Finish(error); }

std::string Output::Describe() const { return video_ ? VideoKindName(*video_) : "PNG frames"; }

}  // namespace vexhost
