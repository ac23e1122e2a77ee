// What the video reader and writer share: time bases, the kinds of video file vexhost writes,
// and FFmpeg's answers turned into text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexhost {

// A time base or frame rate, num / den.
struct Rational {
  int num = 0;
  int den = 1;
};

// `pts` units of `base` in seconds. The product is formed first, so frame n of a 25 fps clip
// comes out exactly as n / 25.0 whether the base is 1/25, 1/1000 or 1/12800.
double Seconds(int64_t pts, Rational base);

// The time base that counts frames at `fps`, such as 1/25 or 1001/30000.
Rational FrameTimeBase(double fps);

// H.264 in MP4 for watching (no alpha), ProRes 4444 in QuickTime and VP9 in WebM with alpha.
enum class VideoKind { kMp4, kMov, kWebm };

// The kind a word names, "mp4", "mov" or "webm" in any case; nothing for other words.
std::optional<VideoKind> VideoKindOf(const std::string& word);
// The kind a file name's extension names; nothing for other names (a folder of PNGs).
std::optional<VideoKind> VideoKindOfFile(const std::string& path);
const char* VideoKindName(VideoKind kind);

// FFmpeg's text for one of its error codes.
std::string AvError(int code);

// FFmpeg logs to standard error by itself; vexhost reports each failure in one line of its own.
void QuietVideoLibraries();

}  // namespace vexhost
