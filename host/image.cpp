/*
 * Holds 8-bit RGBA pictures in a row-major byte vector and does the host's pixel work on them.
 * ReadPng checks a file's signature, then DecodePng uses libpng's low-level API to expand any PNG
 * variant into 8-bit RGBA directly inside an Image, optionally premultiplied afterwards. WritePng
 * stores bytes as they are through libpng's simplified API. Composite, Downscale, DrawText,
 * ContactSheet and StackRows turn premultiplied frames into viewable pictures, and Compare
 * measures the per-pixel difference between two images. Every pixel access goes through At and
 * Set, which index (y * width + x) * 4 without bounds checks, so each caller keeps its coordinates
 * inside the image.
 */
#include "image.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vexhost {

// Negative sizes are clamped to 0, which gives an empty pixel vector. The byte count is computed
// in size_t, so width * height * 4 is not limited by int for large frames.
Image::Image(int width, int height, Rgba fill)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), pixels_(size_t(width_) * height_ * 4) {
  // Each pixel is four consecutive bytes in r, g, b, a order, so the loop steps by 4 and writes
  // the fill colour into every pixel.
  for (size_t i = 0; i < pixels_.size(); i += 4) {
    pixels_[i] = fill.r;
    pixels_[i + 1] = fill.g;
    pixels_[i + 2] = fill.b;
    pixels_[i + 3] = fill.a;
  }
}

// Reads the four bytes at offset (y * width + x) * 4 with no bounds check, so callers keep 0 <= x
// < width and 0 <= y < height. For example, (2, 1) in a 10-wide image starts at byte 48.
Rgba Image::At(int x, int y) const {
  const uint8_t* p = &pixels_[(size_t(y) * width_ + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Uses the same indexing and precondition as At and writes all four channels.
void Image::Set(int x, int y, Rgba colour) {
  uint8_t* p = &pixels_[(size_t(y) * width_ + x) * 4];
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
  p[3] = colour.a;
}

namespace {

// round(c * a / 255) in integers: floor((2ca + 255) / 510).
uint8_t Scale(unsigned c, unsigned a) { return uint8_t((2 * c * a + 255) / 510); }

// round(c * 255 / a), limited to 255.
uint8_t Unscale(unsigned c, unsigned a) {
  // A fully transparent pixel comes back as black, since a premultiplied colour with alpha 0
  // carries no colour to recover.
  if (a == 0) return 0;
  // Adding a before dividing by 2a rounds to nearest: Unscale(100, 128) gives (51000 + 128) / 256
  // = 199. Colour above alpha would exceed 255, hence the clamp; Unscale(200, 100) gives 510,
  // which is clamped to 255.
  return uint8_t(std::min(255u, (2 * c * 255 + a) / (2 * a)));
}

// Replaces each pixel in place with f applied to it, row by row.
template <typename F>
void ForEachPixel(Image& image, F f) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.Set(x, y, f(image.At(x, y)));
}

}  // namespace

// Alpha passes through unchanged and each colour channel is scaled by it. For example, r 200 with
// a 128 becomes (51200 + 255) / 510 = 100.
Rgba Premultiply(Rgba s) { return {Scale(s.r, s.a), Scale(s.g, s.a), Scale(s.b, s.a), s.a}; }

// This is the inverse of Premultiply only up to rounding. At low alpha, several straight values
// map to one premultiplied value, so a round trip can lose precision.
Rgba Unpremultiply(Rgba p) { return {Unscale(p.r, p.a), Unscale(p.g, p.a), Unscale(p.b, p.a), p.a}; }

void Premultiply(Image& image) {
  ForEachPixel(image, [](Rgba c) { return Premultiply(c); });
}

void Unpremultiply(Image& image) {
  ForEachPixel(image, [](Rgba c) { return Unpremultiply(c); });
}

// Writes the bytes exactly as stored into an 8-bit RGBA PNG with no unpremultiply step, so
// premultiplied frames are saved premultiplied. The header is zeroed before use as libpng's
// simplified API expects, and a row stride of 0 lets libpng derive the stride from the width.
bool WritePng(const std::string& path, const Image& image, std::string& error) {
  png_image header;
  std::memset(&header, 0, sizeof header);
  header.version = PNG_IMAGE_VERSION;
  header.width = png_uint_32(image.width());
  header.height = png_uint_32(image.height());
  header.format = PNG_FORMAT_RGBA;
  // On failure libpng leaves its text in header.message, which is copied into the error.
  if (!png_image_write_to_file(&header, path.c_str(), 0, image.data(), 0, nullptr)) {
    error = "cannot write " + path + ": " + header.message;
    return false;
  }
  return true;
}

namespace {

// What a decode shares with libpng's error handler. It lives in the caller's frame, so the
// values written here survive the long jump.
struct PngRead {
  // This is the target of the setjmp in DecodePng and of the longjmp in OnPngError.
  std::jmp_buf jump;
  // Filled by OnPngError or by DecodePng. ReadPng value-initialises the struct, so the message
  // starts as an empty string.
  char message[256];
  // Holds row pointers into the destination image. They live here in the caller's struct rather
  // than as a local vector in DecodePng, so the long jump skips no local that needs a destructor.
  std::vector<png_bytep> rows;
};

// Installed as libpng's error callback. It copies the message, truncated to fit the buffer, and
// jumps back to DecodePng's setjmp, never returning into libpng.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
  std::snprintf(read->message, sizeof read->message, "%s", message);
  std::longjmp(read->jump, 1);
}

// Warnings are discarded, so they neither print nor stop decoding.
void OnPngWarning(png_structp, png_const_charp) {}

// Deleter that lets a unique_ptr close the file on every return path of ReadPng.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Decodes into `image`. Nothing in this frame needs a destructor or changes after the setjmp,
// so the long jump out of libpng is safe.
bool DecodePng(std::FILE* file, Image& image, PngRead& read) {
  // The PngRead is registered as libpng's error pointer, which is how OnPngError finds the jump
  // buffer and the message buffer.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Covers a failure to create either struct. Whatever was created is released, and the message is
  // set by hand because no png_error ran.
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(read.message, sizeof read.message, "out of memory");
    return false;
  }
  // setjmp returns 0 on the first pass. A later png_error anywhere below lands here with a nonzero
  // value, releases both libpng structs and reports failure, with read.message already filled.
  if (setjmp(read.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  // The header is read first because the transforms below depend on the bit depth, the colour type
  // and whether a tRNS chunk exists.
  png_read_info(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Together these transforms turn every PNG variant into 8-bit RGBA. Palettes and low-depth grey
  // expand, tRNS becomes a real alpha channel, 16-bit samples scale down, grey spreads to three
  // channels, and the filler below supplies alpha when none exists.
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // The opaque 0xFF filler is added only when neither an alpha channel nor tRNS supplies alpha, so
  // every path ends with four channels.
  if (!(type & PNG_COLOR_MASK_ALPHA) && !transparency) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Lets png_read_image run all interlace passes, so interlaced files decode to the full picture.
  png_set_interlace_handling(png);
  // Refreshes info so that the row size read below reflects the transforms rather than the file's
  // stored format.
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Guards the assumption that each row is exactly width * 4 bytes. Any other layout goes through
  // png_error to the setjmp branch instead of overrunning the image.
  if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected pixel layout");
  // The image is allocated only after the layout check passes. Its rows are handed to libpng as
  // direct pointers, so pixels decode in place, top row first.
  image = Image(int(width), int(height));
  read.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) read.rows[y] = image.data() + size_t(y) * width * 4;
  png_read_image(png, read.rows.data());
  // Reads the chunks that follow the pixel data; the null argument discards their info.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::optional<Image> ReadPng(const std::string& path, bool premultiply, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Reading eight bytes first gives a plain "not a PNG" error before libpng is involved, including
  // for files shorter than eight bytes.
  png_byte signature[8] = {};
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    error = path + " is not a PNG file";
    return std::nullopt;
  }
  // Rewinding lets libpng read the signature itself, because it is not told that the first bytes
  // were already consumed.
  std::rewind(file.get());
  Image image;
  PngRead read{};
  if (!DecodePng(file.get(), image, read)) {
    error = "cannot read " + path + ": " + read.message;
    return std::nullopt;
  }
  if (premultiply) Premultiply(image);
  return image;
}

// Flattens a premultiplied image over a checkerboard into an opaque picture. The cell size is
// forced to at least 1, so a zero cell cannot divide by zero. With cell 8, pixel (8, 0) gives (1 +
// 0) % 2 = 1 and takes the light colour, while (0, 0) takes the dark one.
Image Composite(const Image& source, const Checker& background) {
  Image out(source.width(), source.height());
  const int cell = std::max(background.cell, 1);
  for (int y = 0; y < source.height(); ++y) {
    for (int x = 0; x < source.width(); ++x) {
      const Rgba bg = ((x / cell + y / cell) % 2) ? background.light : background.dark;
      const Rgba s = source.At(x, y);
      const unsigned keep = 255u - s.a;
      // This is source-over for premultiplied colour, src + back * (255 - alpha) / 255, rounded.
      // With src 100, alpha 128 and back 200, keep is 127 and the result is (25500 + 25400 + 127)
      // / 255 = 200. The min caps inputs whose colour exceeds their alpha.
      auto over = [keep](unsigned src, unsigned back) {
        return uint8_t(std::min(255u, (src * 255 + back * keep + 127) / 255));
      };
      // Alpha is 255 because the background covers every pixel.
      out.Set(x, y, {over(s.r, bg.r), over(s.g, bg.g), over(s.b, bg.b), 255});
    }
  }
  return out;
}

// Shrinks the image with a box filter by a whole factor; a factor of 1 or less returns a copy.
// Output sides round up, so edge boxes hold fewer source pixels. For example, a 1280-wide image at
// factor 3 gives 427 columns, and the last column averages only 2 source columns.
Image Downscale(const Image& image, int factor) {
  if (factor <= 1) return image;
  const int w = (image.width() + factor - 1) / factor;
  const int h = (image.height() + factor - 1) / factor;
  Image out(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned sum[4] = {}, count = 0;
      // The min bounds stop each box at the image edge, and count records how many pixels were
      // actually summed.
      for (int sy = y * factor; sy < std::min((y + 1) * factor, image.height()); ++sy) {
        for (int sx = x * factor; sx < std::min((x + 1) * factor, image.width()); ++sx) {
          const Rgba c = image.At(sx, sy);
          sum[0] += c.r;
          sum[1] += c.g;
          sum[2] += c.b;
          sum[3] += c.a;
          ++count;
        }
      }
      // Takes a rounded mean: a sum of 5 over 2 pixels gives (5 + 1) / 2 = 3. Averaging
      // premultiplied channels the same way as alpha keeps colour and alpha consistent.
      auto mean = [count](unsigned s) { return uint8_t((s + count / 2) / count); };
      out.Set(x, y, {mean(sum[0]), mean(sum[1]), mean(sum[2]), mean(sum[3])});
    }
  }
  return out;
}

namespace {

// Printable ASCII from ' ' to '~': seven rows each, bit 4 is the leftmost column.
constexpr uint8_t kFont[95][kGlyphHeight] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // space
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},  // !
    {0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00},  // "
    {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},  // #
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04},  // $
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},  // %
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D},  // &
    {0x04, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00},  // '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02},  // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // )
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00},  // *
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08},  // ,
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},  // .
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},  // /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},  // :
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08},  // ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02},  // <
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},  // =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08},  // >
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},  // ?
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E},  // @
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},  // B
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},  // D
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},  // F
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // H
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},  // L
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},  // N
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},  // P
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},  // R
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},  // W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},  // X
    {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},  // Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},  // Z
    {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},  // [
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00},  // backslash
    {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},  // ]
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00},  // ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},  // _
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00},  // `
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},  // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E},  // b
    {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},  // c
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F},  // d
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},  // e
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08},  // f
    {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11},  // h
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},  // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C},  // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},  // k
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // l
    {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},  // m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11},  // n
    {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},  // o
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10},  // p
    {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},  // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10},  // r
    {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},  // s
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06},  // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},  // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04},  // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},  // w
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11},  // x
    {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},  // y
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F},  // z
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},  // {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // |
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},  // }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},  // ~
};

// Characters outside ' ' to '~', including bytes that are negative as a signed char, draw the '?'
// glyph.
const uint8_t* Glyph(char c) {
  const int index = (c >= ' ' && c <= '~') ? c - ' ' : '?' - ' ';
  return kFont[index];
}

}  // namespace

// Gives the width in pixels of text drawn by DrawText. Each glyph takes kGlyphAdvance columns, the
// spacing after the last glyph is not counted, and the total is multiplied by scale.
int TextWidth(const std::string& text, int scale) {
  if (text.empty()) return 0;
  return (int(text.size()) * kGlyphAdvance - (kGlyphAdvance - kGlyphWidth)) * scale;
}

// Draws set glyph bits as solid pixels of colour at top-left (x, y) and leaves unset bits
// untouched. Each font cell becomes a scale by scale block, because gy / scale and gx / scale pick
// the same font row and column repeatedly. Pixels outside the image are skipped one by one, so
// text may run partly off the edge.
void DrawText(Image& image, int x, int y, const std::string& text, Rgba colour, int scale) {
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t* rows = Glyph(text[i]);
    const int left = x + int(i) * kGlyphAdvance * scale;
    for (int gy = 0; gy < kGlyphHeight * scale; ++gy) {
      for (int gx = 0; gx < kGlyphWidth * scale; ++gx) {
        // Bit 4 is the leftmost column, so column 0 tests 0x10 and column 4 tests 0x01.
        if (!(rows[gy / scale] & (0x10 >> (gx / scale)))) continue;
        const int px = left + gx, py = y + gy;
        if (px >= 0 && py >= 0 && px < image.width() && py < image.height()) image.Set(px, py, colour);
      }
    }
  }
}

namespace {
// Shared background colour of contact sheets and of the unfilled area in StackRows, so the two
// match.
constexpr Rgba kPaper{16, 16, 18, 255};
}  // namespace

// Lays images left to right in equal cells sized to the largest image, each centred, with its
// label centred in a text strip below. Text doubles in size once cells are 240 or more pixels
// wide. Missing labels are left blank, and labels too long for a cell are cut to the number of
// glyphs that fit.
Image ContactSheet(const std::vector<Image>& images, const std::vector<std::string>& labels) {
  constexpr int kGap = 8;
  const Rgba paper = kPaper;
  const Rgba ink{230, 230, 230, 255};
  int cellW = 0, cellH = 0;
  for (const Image& image : images) {
    cellW = std::max(cellW, image.width());
    cellH = std::max(cellH, image.height());
  }
  const int scale = cellW >= 240 ? 2 : 1;
  const int stripH = (kGlyphHeight + 6) * scale;
  const int count = int(images.size());
  Image sheet(kGap + count * (cellW + kGap), kGap + cellH + stripH + kGap, paper);
  for (int i = 0; i < count; ++i) {
    const Image& image = images[i];
    const int left = kGap + i * (cellW + kGap);
    const int top = kGap + (cellH - image.height()) / 2;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        sheet.Set(left + (cellW - image.width()) / 2 + x, top + y, image.At(x, y));
    std::string label = i < int(labels.size()) ? labels[i] : std::string();
    // This inverts TextWidth. n glyphs fit when (n * advance - (advance - width)) * scale is at
    // most cellW, so adding the trailing gap back before dividing gives the largest such n.
    const size_t fits = size_t((cellW + (kGlyphAdvance - kGlyphWidth) * scale) / (kGlyphAdvance * scale));
    if (label.size() > fits) label.resize(fits);
    DrawText(sheet, left + (cellW - TextWidth(label, scale)) / 2, kGap + cellH + 3 * scale, label, ink, scale);
  }
  return sheet;
}

// Stacks images top to bottom, left-aligned. The result is as wide as the widest row, and narrower
// rows leave paper colour to their right.
Image StackRows(const std::vector<Image>& rows) {
  int width = 0, height = 0;
  for (const Image& row : rows) {
    width = std::max(width, row.width());
    height += row.height();
  }
  Image out(width, height, kPaper);
  int top = 0;
  for (const Image& row : rows) {
    for (int y = 0; y < row.height(); ++y)
      for (int x = 0; x < row.width(); ++x) out.Set(x, top + y, row.At(x, y));
    top += row.height();
  }
  return out;
}

// Reads both images over a's pixel count, so callers check first that the sizes match. For each
// pixel only the worst channel difference counts: largest keeps the maximum over the image, and
// over counts pixels whose worst exceeds tolerance. With tolerance 2, a pixel that differs by 3 in
// one channel is counted.
Difference Compare(const Image& a, const Image& b, int tolerance) {
  Difference d;
  const uint8_t* pa = a.data();
  const uint8_t* pb = b.data();
  const size_t pixels = static_cast<size_t>(a.width()) * static_cast<size_t>(a.height());
  for (size_t i = 0; i < pixels; ++i) {
    int worst = 0;
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(pa[4 * i + c] - pb[4 * i + c]));
    d.largest = std::max(d.largest, worst);
    if (worst > tolerance) ++d.over;
  }
  return d;
}

}  // namespace vexhost
