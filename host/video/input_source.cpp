/*
 * Implements InputSource. Open sorts the name into the sample clip, a numbered PNG sequence, a
 * still or a video, and sets the timing. Frame serves a fitted picture by index. For video, Has
 * drives a forward-only decoder and leaves the wanted frame in current_, which Frame then reads.
 * Has and Frame share the decoder state decoded_, step_, frames_ and loopPts_. Open must run
 * before the other methods.
 */
#include "input_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "fit.h"
#include "sample.h"

namespace vexhost {

std::string InputSource::Open(const std::string& name, double fps, bool fill) {
  name_ = name;
  fill_ = fill;
  timeBase_ = FrameTimeBase(fps);
  // The frame rate is the inverse of the time base, so one pts tick is one frame. This is why
  // stills and sequences report pts equal to the index.
  frameRate_ = {timeBase_.den, timeBase_.num};
  if (name.empty()) return "";
  std::string error;
  if (name.find('%') != std::string::npos) {
    if (!ParsePattern(name)) return "a numbered input needs exactly one %d or %0Nd in its name: " + name;
    // A sequence may start at 0 or 1, and counting stops at the first missing number. For example,
    // with frame_001 to frame_010 present and no frame_000, first_ is 1 and count_ is 10.
    first_ = std::filesystem::exists(Name(0)) ? 0 : 1;
    while (std::filesystem::exists(Name(first_ + count_))) ++count_;
    if (count_ == 0) return "no input frames match " + name + " (looked for " + Name(0) + " and " + Name(1) + ")";
    // Only the first file is read here, to give the size. Each later file is read and fitted on
    // its own in Frame.
    const std::optional<Image> first = ReadPng(Name(first_), true, error);
    if (!first) return error;
    size_ = {first->width(), first->height()};
    return "";
  }
  std::string extension = std::filesystem::path(name).extension().string();
  // The extension is lowercased so that ".PNG" is also read as a still.
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".png") {
    std::optional<Image> still = ReadPng(name, true, error);
    if (!still) return error;
    still_ = std::move(*still);
    size_ = {still_.width(), still_.height()};
    return "";
  }
  if (const std::string wrong = Rewind(); !wrong.empty()) return wrong;
  size_ = {reader_->width(), reader_->height()};
  videoLength_ = reader_->frameEstimate();
  timeBase_ = reader_->timeBase();
  // When the reader reports no frame rate, 25/1 is used.
  frameRate_ = reader_->frameRate().num > 0 ? reader_->frameRate() : Rational{25, 1};
  // Has(0) decodes the first frame into current_. A second successful Has(1) is what tells a clip
  // from a one-frame picture.
  if (!Has(0, error)) return error.empty() ? name + ": the clip has no frames" : error;
  // A picture these libraries read (JPEG, TIFF, ...) is a clip of one frame: use it as a still.
  if (!Has(1, error)) {
    if (!error.empty()) return error;
    still_ = std::move(current_.picture);  // a failed Next leaves the frame before in place
    reader_.reset();
    videoLength_ = 0;
    // A one-frame clip is retimed at fps like any other still.
    timeBase_ = FrameTimeBase(fps);
    frameRate_ = {timeBase_.den, timeBase_.num};
  }
  return "";
}

// The reader is reopened from the start. decoded_ of -1 marks that no frame has been decoded yet.
std::string InputSource::Rewind() {
  std::string error;
  reader_ = VideoReader::Open(name_, error);
  decoded_ = -1;
  return error;
}

// Going back to an earlier index reopens the file and decodes forward from the first frame again,
// so backward access costs a full re-decode.
bool InputSource::Has(int index, std::string& error) {
  if (!reader_) return true;
  if (index < decoded_) {
    error = Rewind();
    if (!error.empty()) return false;
  }
  // Once the end is known, indexes past it are answered without decoding.
  if (frames_ > 0 && index >= frames_) return false;
  while (decoded_ < index) {
    const int64_t before = current_.pts;
    if (!reader_->Next(current_, error)) {
      // frames_ and loopPts_ are set only on the first clean end of stream. A read error leaves
      // them unset.
      if (error.empty() && frames_ == 0) {
        frames_ = decoded_ + 1;
        // The last frame lasts as long as the one before it, or one nominal frame.
        const double nominal = double(timeBase_.den) * frameRate_.den / (double(timeBase_.num) * frameRate_.num);
        loopPts_ = current_.pts + (step_ > 0 ? step_ : std::max<int64_t>(1, std::llround(nominal)));
      }
      return false;
    }
    // step_ is the pts gap to the previous frame, and 0 for the first frame.
    step_ = decoded_ >= 0 ? current_.pts - before : 0;
    ++decoded_;
  }
  return true;
}

std::optional<InputFrame> InputSource::Frame(int index, int width, int height, std::string& error) {
  if (name_.empty()) return InputFrame{SampleFrame(width, height, index), index};
  if (reader_) {
    // Past the end, the first Has fails without error and frames_ is known, so the modulo is safe.
    // The second Has rewinds to the looped frame.
    if (!Has(index, error) && (!error.empty() || !Has(index % frames_, error))) return std::nullopt;
    const int64_t loops = frames_ > 0 ? index / frames_ : 0;
    // Example: a 10-frame clip asked for index 23 gives frame 3 with its pts moved on by 2 *
    // loopPts_.
    return InputFrame{Fit(current_.picture, width, height, fill_), current_.pts + loops * loopPts_};
  }
  if (count_ == 0) {
    // The still is refitted only when the requested size changes.
    if (fitted_.width() != width || fitted_.height() != height) fitted_ = Fit(still_, width, height, fill_);
    return InputFrame{fitted_, index};
  }
  // Sequence files are read from disk on every call and looped by modulo.
  std::optional<Image> picture = ReadPng(Name(first_ + index % count_), true, error);
  if (!picture) return std::nullopt;
  return InputFrame{Fit(*picture, width, height, fill_), index};
}

// Accepts %d, %Nd and %0Nd with a single digit N from 1 to 9. For example, "shot_%04d.png" gives
// before_ "shot_", zero padding, width 4 and after_ ".png". Any further '%' rejects the pattern.
bool InputSource::ParsePattern(const std::string& pattern) {
  const size_t at = pattern.find('%');
  size_t i = at + 1;
  zeroPad_ = i < pattern.size() && pattern[i] == '0';
  if (zeroPad_) ++i;
  width_ = 0;
  if (i < pattern.size() && pattern[i] >= '1' && pattern[i] <= '9') width_ = pattern[i++] - '0';
  if (i >= pattern.size() || pattern[i] != 'd') return false;
  before_ = pattern.substr(0, at);
  after_ = pattern.substr(i + 1);
  return after_.find('%') == std::string::npos;
}

std::string InputSource::Name(int number) const {
  char digits[32];
  // Only one of two fixed formats is used. A width of 0 means no padding, and width 4 with zero
  // padding turns 7 into "0007".
  std::snprintf(digits, sizeof digits, zeroPad_ ? "%0*d" : "%*d", width_, number);
  return before_ + digits + after_;
}

}  // namespace vexhost
