/*
 * Small shared helpers: stream times to seconds, frame rates to time bases, words and extensions
 * to VideoKind, and FFmpeg's error codes and logging.
 */
#include "video.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/rational.h>
}

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace vexhost {

double Seconds(int64_t pts, Rational base) { return double(pts * base.num) / base.den; }

Rational FrameTimeBase(double fps) {
  // av_d2q approximates the rate as a fraction whose terms are at most 2^20, and the fraction is
  // then turned over: 25 gives 25/1 and so 1/25.
  const AVRational rate = av_d2q(fps, 1 << 20);
  return {rate.den, rate.num};
}

std::optional<VideoKind> VideoKindOf(const std::string& word) {
  std::string kind = word;
  std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (kind == "mp4") return VideoKind::kMp4;
  if (kind == "mov") return VideoKind::kMov;
  if (kind == "webm") return VideoKind::kWebm;
  return std::nullopt;
}

std::optional<VideoKind> VideoKindOfFile(const std::string& path) {
  // extension() keeps the dot, which substr(1) drops: "clip.MOV" gives "MOV", which VideoKindOf
  // lowercases to kMov; a name without an extension yields nothing.
  const std::string extension = std::filesystem::path(path).extension().string();
  if (extension.empty()) return std::nullopt;
  return VideoKindOf(extension.substr(1));
}

const char* VideoKindName(VideoKind kind) {
  switch (kind) {
    case VideoKind::kMp4:
      return "H.264 in MP4";
    case VideoKind::kMov:
      return "ProRes 4444 in QuickTime";
    case VideoKind::kWebm:
      return "VP9 with alpha in WebM";
  }
  return "video";
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// This is a setting for the whole process; the reader and the writer each call it when they open.
void QuietVideoLibraries() { av_log_set_level(AV_LOG_QUIET); }

}  // namespace vexhost
