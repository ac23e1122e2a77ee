// RGBA8 images for the reference host: PNG files, premultiplied alpha, a tiny built-in font
// for labels, and the views a person looks at (frames over a background, contact sheets).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexhost {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const Rgba& o) const { return !(*this == o); }
};

// Rows top-down, four bytes a pixel, no row padding.
class Image {
 public:
  Image() = default;
  Image(int width, int height, Rgba fill = {});

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  Rgba At(int x, int y) const;
  void Set(int x, int y, Rgba colour);
  uint8_t* data() { return pixels_.data(); }
  const uint8_t* data() const { return pixels_.data(); }
  bool operator==(const Image& o) const { return width_ == o.width_ && height_ == o.height_ && pixels_ == o.pixels_; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> pixels_;
};

// Straight alpha to premultiplied: c' = round(c * a / 255).
Rgba Premultiply(Rgba straight);
// Premultiplied to straight: c = min(255, round(c' * 255 / a)); black where a is 0.
Rgba Unpremultiply(Rgba premultiplied);
void Premultiply(Image& image);
void Unpremultiply(Image& image);

// Writes an 8-bit RGBA PNG of the bytes as they are.
bool WritePng(const std::string& path, const Image& image, std::string& error);
// Reads any PNG (grey, palette, RGB, with or without alpha, 1 to 16 bits) as RGBA8. With
// `premultiply` the file's straight alpha is turned into premultiplied colour.
std::optional<Image> ReadPng(const std::string& path, bool premultiply, std::string& error);

// A premultiplied image over an opaque checkerboard of `cell`-pixel squares; equal colours give
// a solid background. The result is opaque.
struct Checker {
  Rgba dark;
  Rgba light;
  int cell = 16;
};
Image Composite(const Image& premultiplied, const Checker& background);

// Box-filters the image down by a whole factor (the last partial block is averaged too).
Image Downscale(const Image& image, int factor);

// The built-in 5x7 font covers printable ASCII; other characters draw as '?'. Glyphs advance by
// 6 pixels times `scale`.
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;
int TextWidth(const std::string& text, int scale);
// Draws with the top-left corner of the first glyph at (x, y); pixels outside are skipped.
void DrawText(Image& image, int x, int y, const std::string& text, Rgba colour, int scale);

// How far two images of one size are apart: the largest difference of any channel, and how
// many pixels differ by more than `tolerance` in some channel.
struct Difference {
  int largest = 0;
  long over = 0;
};
Difference Compare(const Image& a, const Image& b, int tolerance);

// Opaque images side by side, each with its label centred in a strip under it.
Image ContactSheet(const std::vector<Image>& images, const std::vector<std::string>& labels);
// Sheets one below the other, left-aligned, on the sheets' paper colour.
Image StackRows(const std::vector<Image>& rows);

}  // namespace vexhost
