// PNG files for the reference host, through libpng (image.h). Apart from the rest of the image
// code so that a host built without libpng (the Windows test host) still has images.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image.h"

namespace vexhost {

bool WritePng(const std::string& path, const Image& image, std::string& error) {
  png_image header;
  std::memset(&header, 0, sizeof header);
  header.version = PNG_IMAGE_VERSION;
  header.width = png_uint_32(image.width());
  header.height = png_uint_32(image.height());
  header.format = PNG_FORMAT_RGBA;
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
  std::jmp_buf jump;
  char message[256];
  std::vector<png_bytep> rows;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
  std::snprintf(read->message, sizeof read->message, "%s", message);
  std::longjmp(read->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Decodes into `image`. Nothing in this frame needs a destructor or changes after the setjmp,
// so the long jump out of libpng is safe.
bool DecodePng(std::FILE* file, Image& image, PngRead& read) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(read.message, sizeof read.message, "out of memory");
    return false;
  }
  if (setjmp(read.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(type & PNG_COLOR_MASK_ALPHA) && !transparency) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected pixel layout");
  image = Image(int(width), int(height));
  read.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) read.rows[y] = image.data() + size_t(y) * width * 4;
  png_read_image(png, read.rows.data());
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
  png_byte signature[8] = {};
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    error = path + " is not a PNG file";
    return std::nullopt;
  }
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

}  // namespace vexhost
