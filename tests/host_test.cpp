// The reference host: images and PNG files, the sample clip, the GL helpers on llvmpipe, and the
// host layer against stand-in libraries (host_fake_plugin.cpp, host_text_plugin.cpp,
// host_no_entry.cpp).
#include "host.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gl_context.h"
#include "gl_helpers.h"
#include "host_fake_plugin.h"
#include "image.h"
#include "plugin_library.h"
#include "sample.h"

using namespace vexhost;

namespace {

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "vexhost_" + std::to_string(::getpid()) + "_" + name;
}

GlContext& Gl() {
  // Made on the first call and kept for the rest of the run, so every GL test shares one context;
  // a failure to create it is reported as a test failure carrying the creation message.
  static std::unique_ptr<GlContext> context = [] {
    std::string error;
    auto made = GlContext::Create(error);
    if (!made) ADD_FAILURE() << error;
    return made;
  }();
  return *context;
}

// A picture where every pixel differs from its neighbours, with alpha from 0 to 255.
Image Pattern(int w, int h) {
  Image image(w, h);
  // Each channel is a different mix of x and y cut to a byte; for example, pixel (1, 2) is {39,
  // 109, 22, 65}.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.Set(x, y,
                {uint8_t(x * 37 + y), uint8_t(y * 53 + x * 3), uint8_t(x * y * 11), uint8_t((x * 7 + y * 29) % 256)});
  return image;
}

// ---------------------------------------------------------------------------------------------
// PNG files

TEST(Png, WriteThenReadGivesTheSameBytes) {
  for (const auto& [w, h] : {std::pair{1, 1}, {7, 3}, {64, 33}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Image original = Pattern(w, h);
    // One path is reused for every size: each write replaces the previous file, and the file is
    // removed at the end of the iteration.
    const std::string path = TempPath("round_trip.png");
    std::string error;
    ASSERT_TRUE(WritePng(path, original, error)) << error;
    // false asks for straight alpha, so the bytes have to come back exactly as they were written.
    const std::optional<Image> read = ReadPng(path, false, error);
    ASSERT_TRUE(read) << error;
    EXPECT_TRUE(*read == original);
    std::remove(path.c_str());
  }
}

// Files in other layouts come back as RGBA8: grey spread to three channels, missing alpha
// opaque, 16-bit samples scaled to 8 bits, palettes looked up.
TEST(Png, ReadsEveryLayoutAsRgba8) {
  struct Case {
    const char* name;
    png_uint_32 format;
    std::vector<uint8_t> pixels;  // two pixels in the file's layout
    std::vector<png_byte> palette;
    Rgba first, second;
  };
  // Copies the samples in the machine's byte order, as the libpng simplified API takes 16-bit
  // samples as native png_uint_16 values.
  auto sixteen = [](std::initializer_list<uint16_t> samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.begin(), bytes.size());
    return bytes;
  };
  // 257 * n is the 16-bit sample that scales back to n, for example 25700 / 257 = 100. In the
  // palette case, pixel 0 uses entry 1 and pixel 1 uses entry 0.
  const Case cases[] = {
      {"grey", PNG_FORMAT_GRAY, {0, 200}, {}, {0, 0, 0, 255}, {200, 200, 200, 255}},
      {"grey and alpha", PNG_FORMAT_GA, {90, 0, 250, 128}, {}, {90, 90, 90, 0}, {250, 250, 250, 128}},
      {"rgb", PNG_FORMAT_RGB, {1, 2, 3, 250, 251, 252}, {}, {1, 2, 3, 255}, {250, 251, 252, 255}},
      {"rgb 16-bit",
       PNG_FORMAT_LINEAR_RGB,
       sixteen({0, 257 * 100, 65535, 257 * 7, 257 * 8, 257 * 9}),
       {},
       {0, 100, 255, 255},
       {7, 8, 9, 255}},
      {"palette with alpha",
       PNG_FORMAT_RGBA_COLORMAP,
       {1, 0},
       {10, 20, 30, 40, 50, 60, 70, 255},
       {50, 60, 70, 255},
       {10, 20, 30, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    png_image header;
    std::memset(&header, 0, sizeof header);
    header.version = PNG_IMAGE_VERSION;
    header.width = 2;
    header.height = 1;
    header.format = c.format;
    // Four bytes per entry, so the palette case's eight bytes make two entries; the other cases
    // pass zero.
    header.colormap_entries = png_uint_32(c.palette.size() / 4);
    const std::string path = TempPath("layout.png");
    // A row stride of 0 lets libpng take the rows as tightly packed from the width.
    ASSERT_TRUE(png_image_write_to_file(&header, path.c_str(), 0, c.pixels.data(), 0,
                                        c.palette.empty() ? nullptr : c.palette.data()))
        << header.message;
    std::string error;
    const std::optional<Image> read = ReadPng(path, false, error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->width(), 2);
    ASSERT_EQ(read->height(), 1);
    EXPECT_TRUE(read->At(0, 0) == c.first);
    EXPECT_TRUE(read->At(1, 0) == c.second);
    const std::optional<Image> premultiplied = ReadPng(path, true, error);
    ASSERT_TRUE(premultiplied) << error;
    // Only the second pixel is checked here; it carries the partial alpha in the grey-and-alpha
    // and palette cases.
    EXPECT_TRUE(premultiplied->At(1, 0) == Premultiply(c.second));
    std::remove(path.c_str());
  }
}

TEST(Png, ExplainsFilesItCannotRead) {
  const std::string notPng = TempPath("not_a.png");
  const std::string truncated = TempPath("truncated.png");
  std::FILE* f = std::fopen(notPng.c_str(), "wb");
  std::fputs("hello, not an image", f);
  std::fclose(f);
  std::string error;
  ASSERT_TRUE(WritePng(truncated, Pattern(40, 40), error));
  // Cut to 100 bytes, so the file still starts like a PNG but ends early.
  ASSERT_EQ(::truncate(truncated.c_str(), 100), 0);
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {TempPath("missing.png"), "No such file"},
      {notPng, "not a PNG"},
      {truncated, "cannot read"},
  };
  for (const auto& c : cases) {
    error.clear();
    EXPECT_FALSE(ReadPng(c.path, false, error));
    // Each message has to name the file as well as the reason.
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  std::remove(notPng.c_str());
  std::remove(truncated.c_str());
}

// ---------------------------------------------------------------------------------------------
// Premultiplied colour

TEST(Alpha, PremultiplyAndBack) {
  const struct {
    Rgba straight, premultiplied;
  } cases[] = {
      {{255, 255, 255, 128}, {128, 128, 128, 128}},
      {{200, 100, 7, 0}, {0, 0, 0, 0}},
      {{10, 20, 30, 255}, {10, 20, 30, 255}},
      {{255, 0, 51, 51}, {51, 0, 10, 51}},  // 51 * 51 / 255 = 10.2
      {{1, 1, 1, 127}, {0, 0, 0, 127}},     // 0.498 rounds down
  };
  for (const auto& c : cases) {
    const Rgba p = Premultiply(c.straight);
    EXPECT_TRUE(p == c.premultiplied) << int(p.r) << " " << int(p.g) << " " << int(p.b) << " " << int(p.a);
  }
  const struct {
    Rgba premultiplied, straight;
  } back[] = {
      {{128, 128, 128, 128}, {255, 255, 255, 128}},
      {{60, 30, 0, 120}, {128, 64, 0, 120}},  // 127.5 and 63.75 round up
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
      {{200, 0, 0, 100}, {255, 0, 0, 100}},  // rgb above alpha is clamped
  };
  for (const auto& c : back) EXPECT_TRUE(Unpremultiply(c.premultiplied) == c.straight);

  // Every straight value survives the trip within the precision premultiplying leaves:
  // half a step of a/255 in the premultiplied value, plus half a step for the last rounding.
  for (int a = 1; a < 256; ++a) {
    // At a = 255 the tolerance is 1, and at a = 1 it is 128, because one premultiplied step then
    // spans 255 straight values.
    const double tolerance = 0.5 * 255.0 / a + 0.5;
    for (int c = 0; c < 256; ++c) {
      const Rgba trip = Unpremultiply(Premultiply({uint8_t(c), 0, 0, uint8_t(a)}));
      ASSERT_LE(std::abs(trip.r - c), tolerance) << "c " << c << " a " << a;
    }
  }
}

// The oracle check rests on this: every channel counts, alpha too, and a pixel counts once.
TEST(Compare, LargestDifferenceAndPixelsOverTheTolerance) {
  Image a(3, 2, {10, 20, 30, 40});
  Image b = a;
  EXPECT_EQ(Compare(a, b, 0).largest, 0);
  EXPECT_EQ(Compare(a, b, 0).over, 0);
  b.Set(0, 0, {12, 20, 30, 40});  // 2: within a tolerance of 2
  b.Set(1, 0, {10, 17, 30, 40});  // 3 below
  b.Set(2, 1, {0, 20, 30, 44});   // 10 in red and 4 in alpha: one pixel
  // At tolerance 2, (0,0) differs by 2 and stays within; (1,0) by 3 and (2,1) by 10 go over, so
  // over is 2 and largest is 10.
  const Difference d = Compare(a, b, 2);
  EXPECT_EQ(d.largest, 10);
  EXPECT_EQ(d.over, 2);
  EXPECT_EQ(Compare(a, b, 10).over, 0);
  // The differences are the same in either order; at tolerance 1, the 2 at (0,0) counts as well,
  // which makes 3.
  EXPECT_EQ(Compare(b, a, 1).over, 3);
}

TEST(Alpha, CompositeOverCheckerboard) {
  // (0,1) shares the dark square with (0,0), and (2,0) lies on a light square.
  const Checker board{{20, 20, 20, 255}, {200, 100, 0, 255}, 2};
  Image picture(4, 2);
  picture.Set(0, 0, {0, 0, 0, 0});       // on a dark square: background shows
  picture.Set(2, 0, {0, 0, 0, 0});       // on a light square
  picture.Set(1, 1, {255, 0, 0, 255});   // opaque covers
  picture.Set(0, 1, {100, 50, 0, 128});  // half over a dark square
  const Image out = Composite(picture, board);
  EXPECT_TRUE(out.At(0, 0) == (Rgba{20, 20, 20, 255}));
  EXPECT_TRUE(out.At(2, 0) == (Rgba{200, 100, 0, 255}));
  EXPECT_TRUE(out.At(1, 1) == (Rgba{255, 0, 0, 255}));
  // c + bg * (255 - a) / 255: 100 + 20 * 127 / 255 = 109.96, 50 + 9.96.
  EXPECT_TRUE(out.At(0, 1) == (Rgba{110, 60, 10, 255}));
}

// ---------------------------------------------------------------------------------------------
// Labels and contact sheets

// Ink of a colour inside a box, and outside it.
std::pair<int, int> Ink(const Image& image, Rgba colour, int left, int top, int w, int h) {
  // Only exact matches count, so any blended pixel is counted neither inside nor outside.
  int inside = 0, outside = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.At(x, y) == colour) (x >= left && x < left + w && y >= top && y < top + h ? inside : outside)++;
  return {inside, outside};
}

TEST(Text, DrawsInsideItsBox) {
  const Rgba ink{255, 255, 0, 255};
  // The third text holds a tilde and two non-printable bytes, which also have to stay inside the
  // box.
  for (const std::string text : {"Clones 4", "Jag 0 + Glow 1.5", "~\x7f\x01"}) {
    for (int scale : {1, 3}) {
      SCOPED_TRACE(text + " at " + std::to_string(scale));
      Image image(200, 40);
      DrawText(image, 5, 6, text, ink, scale);
      // The box starts at the draw origin and spans TextWidth, which already includes scale, by
      // the scaled glyph height.
      const auto [inside, outside] = Ink(image, ink, 5, 6, TextWidth(text, scale), kGlyphHeight * scale);
      EXPECT_EQ(outside, 0);
      // The lower bound grows with the square of scale: "Clones 4" needs more than 24 ink pixels
      // at scale 1 and more than 216 at scale 3.
      EXPECT_GT(inside, int(text.size()) * scale * scale * 3) << "every glyph leaves ink";
    }
  }
  // Characters outside printable ASCII draw as '?'.
  Image unknown(10, 10), question(10, 10);
  DrawText(unknown, 0, 0, "\x01", ink, 1);
  DrawText(question, 0, 0, "?", ink, 1);
  EXPECT_TRUE(unknown == question);
}

TEST(Text, ContactSheetLabelsEachCell) {
  const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  const std::vector<Image> cells = {Image(30, 20, red), Image(24, 20, blue), Image(30, 16, red)};
  const Image sheet = ContactSheet(cells, {"a", "bb", "ccc"});
  const Rgba ink{230, 230, 230, 255};
  // Cells are 30 wide with 8-pixel gaps; labels sit in the strip under the tallest cell.
  EXPECT_EQ(sheet.width(), 8 + 3 * (30 + 8));
  EXPECT_GT(sheet.height(), 8 + 20 + kGlyphHeight);
  for (int i = 0; i < 3; ++i) {
    // Cell i starts at 8 + 38 i. Column left + 15 at row 18 lies inside every cell, whether the
    // 24-wide cell sits at the left of its slot or centred, and inside the 16-tall one as well.
    const int left = 8 + i * 38;
    const int cx = left + 15;
    EXPECT_TRUE(sheet.At(cx, 8 + 10) == cells[i].At(0, 0)) << "cell " << i;
    // Labels are looked for only below row 28, the bottom of the tallest cell.
    EXPECT_GT(Ink(sheet, ink, left, 8 + 20, 30, sheet.height() - 28).first, 0) << "label " << i;
  }
  EXPECT_EQ(Ink(sheet, ink, 0, 0, sheet.width(), 8 + 20).first, 0) << "no label ink over the pictures";
}

// ---------------------------------------------------------------------------------------------
// The sample clip

TEST(Sample, KeyedPremultipliedMovingFigure) {
  for (const auto& [w, h] : {std::pair{320, 180}, {101, 257}, {64, 64}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Image a = SampleFrame(w, h, 0);
    const Image b = SampleFrame(w, h, 6);
    ASSERT_EQ(a.width(), w);
    ASSERT_EQ(a.height(), h);
    int figure = 0, opaque = 0, moved = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Rgba p = a.At(x, y);
        ASSERT_LE(std::max({p.r, p.g, p.b}), p.a) << "premultiplied at " << x << "," << y;
        figure += p.a > 0;
        opaque += p.a == 255;
        moved += p != b.At(x, y);
      }
    }
    // The four corners and a point an eighth of the way in from the top left all have to be
    // background.
    for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 8, h / 8}})
      EXPECT_EQ(a.At(x, y).a, 0) << "transparent background at " << x << "," << y;
    const Rgba chest = a.At(w / 2, h / 2);
    EXPECT_EQ(chest.a, 255) << "the torso is solid";
    EXPECT_GT(figure, w * h / 30) << "the figure is a sizeable part of the frame";
    EXPECT_GT(opaque, figure / 4) << "edges about two pixels soft around a solid body";
    EXPECT_GT(moved, figure / 20) << "limbs move between frames";
    EXPECT_TRUE(SampleFrame(w, h, kSampleLoop) == a) << "the clip loops";
    // The sideways step: the figure's centre of coverage moves right by about a fifth of the
    // picture height, and stands there after the stop (in pictures wide enough to hold it).
    if (w < h) continue;
    // The alpha-weighted mean x of the frame; the weight is non-zero because the torso is opaque.
    auto centre = [](const Image& img) {
      double sum = 0, weight = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
          sum += x * img.At(x, y).a;
          weight += img.At(x, y).a;
        }
      return sum / weight;
    };
    // At 320x180, the figure has to move 40.3 pixels, give or take 5.4.
    EXPECT_NEAR(centre(SampleFrame(w, h, kStepStop)) - centre(a), 0.224 * h, 0.03 * h);
    EXPECT_NEAR(centre(SampleFrame(w, h, kStepStop + 8)), centre(SampleFrame(w, h, kStepStop)), 0.03 * h);
  }
}

// ---------------------------------------------------------------------------------------------
// GL helpers, on llvmpipe

// The texture's whole allocation as GL stores it: rows bottom-up.
Image TextureContents(GLuint texture, int w, int h) {
  Image rows(w, h);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Alignment 1 writes rows with no padding whatever the width; the default of 4 is put back so
  // later tests meet the usual state.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return rows;
}

TEST(GlHelpers, InputTexturePutsThePictureLowerLeftInsideItsPadding) {
  Gl();
  const Rgba pad{255, 0, 255, 255};
  Image picture = Pattern(5, 3);
  // Building the texture has to restore every binding it touched, so the snapshot diff is empty.
  const GlStateSnapshot before = GlStateSnapshot::Capture();
  InputTexture input(picture, 8, 6, pad);
  EXPECT_EQ(before.Diff(GlStateSnapshot::Capture()), "");
  const FFGLTextureStruct record = input.Record();
  EXPECT_EQ(record.Width, 5u);
  EXPECT_EQ(record.Height, 3u);
  EXPECT_EQ(record.HardwareWidth, 8u);
  EXPECT_EQ(record.HardwareHeight, 6u);
  EXPECT_EQ(record.Handle, input.handle());
  for (int pass = 0; pass < 2; ++pass) {
    const Image stored = TextureContents(input.handle(), 8, 6);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 8; ++x) {
        // GL row y is picture row (2 - y): the top of the picture is the highest row used.
        const Rgba expected = x < 5 && y < 3 ? picture.At(x, 2 - y) : pad;
        ASSERT_TRUE(stored.At(x, y) == expected) << "pass " << pass << " texel " << x << "," << y;
      }
    }
    picture = SampleFrame(5, 3, 0);
    // A marked top-left pixel makes a stale or flipped second upload show up in the next pass.
    picture.Set(0, 0, {9, 9, 9, 9});
    input.Upload(picture);
  }
  // A picture of a different size from the texture's logical size, and a texture narrower than the
  // picture, both throw.
  EXPECT_THROW(input.Upload(Pattern(4, 3)), std::invalid_argument);
  EXPECT_THROW(InputTexture(picture, 4, 6, pad), std::invalid_argument);
}

TEST(GlHelpers, OutputReadsBackTopDown) {
  Gl();
  OutputTarget output(6, 4);
  const GlStateSnapshot before = GlStateSnapshot::Capture();
  output.Clear({10, 20, 30, 40});
  EXPECT_EQ(before.Diff(GlStateSnapshot::Capture()), "") << "clearing leaves the host's bindings";
  // Paint GL's lower-left 2 x 1 texels.
  output.Bind();
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 2, 1);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  // Puts the clear colour back to GL's default in the shared context.
  glClearColor(0, 0, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Read flips the rows, so GL's bottom row becomes image row 3.
  const Image image = output.Read();
  ASSERT_EQ(image.width(), 6);
  ASSERT_EQ(image.height(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_TRUE(image.At(x, y) == (x < 2 && y == 3 ? Rgba{255, 255, 255, 255} : Rgba{10, 20, 30, 40}))
          << x << "," << y;
}

GLuint LinkedProgram() {
  // Minimal shaders that only have to link, giving the snapshot a non-zero program name to report.
  // Each shader is only flagged for deletion while it is attached, and it goes with the program.
  const char* vertex = "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n";
  const char* fragment = "#version 410 core\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";
  const GLuint program = glCreateProgram();
  for (const auto& [type, text] : {std::pair{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}}) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  EXPECT_TRUE(linked);
  return program;
}

TEST(GlHelpers, SnapshotNamesWhatChanged) {
  Gl();
  GLuint texture = 0, buffer = 0, vao = 0, framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenBuffers(1, &buffer);
  glGenVertexArrays(1, &vao);
  glGenFramebuffers(1, &framebuffer);
  const GLuint program = LinkedProgram();
  // Set before the cases, so each undo that calls glViewport returns to this same state.
  glViewport(0, 0, 64, 64);
  // Texts for generated object names stop at the arrow, because the name after it depends on what
  // GL handed out.
  const struct {
    const char* says;
    std::function<void()> change, undo;
  } cases[] = {
      {"unit 3 TEXTURE_2D: 0 -> ",
       [&] {
         glActiveTexture(GL_TEXTURE3);
         glBindTexture(GL_TEXTURE_2D, texture);
         glActiveTexture(GL_TEXTURE0);
       },
       [&] {
         glActiveTexture(GL_TEXTURE3);
         glBindTexture(GL_TEXTURE_2D, 0);
         glActiveTexture(GL_TEXTURE0);
       }},
      {"active texture: 0x84C0 -> 0x84C5", [] { glActiveTexture(GL_TEXTURE5); }, [] { glActiveTexture(GL_TEXTURE0); }},
      {"program: 0 -> ", [&] { glUseProgram(program); }, [] { glUseProgram(0); }},
      {"blend: 0 -> 1", [] { glEnable(GL_BLEND); }, [] { glDisable(GL_BLEND); }},
      {"blend dst rgb: 0x0000 -> 0x0303", [] { glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO); },
       [] { glBlendFunc(GL_ONE, GL_ZERO); }},
      {"blend equation alpha: 0x8006 -> 0x8008", [] { glBlendEquationSeparate(GL_FUNC_ADD, GL_MAX); },
       [] { glBlendEquation(GL_FUNC_ADD); }},
      {"depth write mask: 1 -> 0", [] { glDepthMask(GL_FALSE); }, [] { glDepthMask(GL_TRUE); }},
      {"cull face: 0 -> 1", [] { glEnable(GL_CULL_FACE); }, [] { glDisable(GL_CULL_FACE); }},
      {"colour write mask: 1 1 1 1 -> 1 1 1 0", [] { glColorMask(1, 1, 1, 0); }, [] { glColorMask(1, 1, 1, 1); }},
      {"ARRAY_BUFFER: 0 -> ", [&] { glBindBuffer(GL_ARRAY_BUFFER, buffer); }, [] { glBindBuffer(GL_ARRAY_BUFFER, 0); }},
      {"vertex array: 0 -> ", [&] { glBindVertexArray(vao); }, [] { glBindVertexArray(0); }},
      {"draw framebuffer: 0 -> ", [&] { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer); },
       [] { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0); }},
      {"viewport: 0 0 64 64 -> 0 0 32 64", [] { glViewportIndexedf(0, 0, 0, 32, 64); },
       [] { glViewport(0, 0, 64, 64); }},
      // The other indices of the viewport array, which glViewport and glEnable set as well.
      {"viewport[1]: 0 0 64 64 -> 5 6 70 80", [] { glViewportIndexedf(1, 5, 6, 70, 80); },
       [] { glViewport(0, 0, 64, 64); }},
      {"scissor test[1]: 0 -> 1", [] { glEnablei(GL_SCISSOR_TEST, 1); }, [] { glDisable(GL_SCISSOR_TEST); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const GlStateSnapshot before = GlStateSnapshot::Capture();
    c.change();
    const std::string diff = before.Diff(GlStateSnapshot::Capture());
    EXPECT_NE(diff.find(c.says), std::string::npos) << diff;
    // Exactly one changed line, so each change is reported alone and nothing else moved.
    EXPECT_EQ(std::count(diff.begin(), diff.end(), '\n'), 1) << diff;
    c.undo();
    // The undo has to bring back an equal snapshot, so every case starts from the same state.
    EXPECT_TRUE(before == GlStateSnapshot::Capture()) << before.Diff(GlStateSnapshot::Capture());
  }
  glDeleteProgram(program);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(1, &buffer);
  glDeleteTextures(1, &texture);
  // Any rejected call above would leave an error pending here.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// ---------------------------------------------------------------------------------------------
// Loading libraries

TEST(PluginLibrary, ExplainsWhyALibraryCannotBeUsed) {
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {TempPath("absent.so"), "not found"},
      {VEX_NO_ENTRY_LIBRARY, "exports no plugMain"},
      {TempPath("garbage.so"), "cannot load plug-in"},
  };
  // Written under the case's own path, so the loader meets a file that exists but cannot be
  // loaded.
  std::FILE* f = std::fopen(cases[2].path.c_str(), "wb");
  std::fputs("not an ELF file", f);
  std::fclose(f);
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(PluginLibrary::Load(c.path, error), nullptr);
    // Every message has to name the path as well as the reason.
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  std::remove(cases[2].path.c_str());
}

// ---------------------------------------------------------------------------------------------
// The host layer against the stand-in plug-in

const fake::Record& Calls(const Host& host) {
  return *static_cast<const fake::Record*>(host.library().CallValue(fake::kRecordCode, 0).PointerValue);
}

std::unique_ptr<Host> LoadFake(FFLogCallback logger = nullptr) {
  std::string error;
  std::unique_ptr<Host> host = Host::Load(VEX_FAKE_PLUGIN, error, logger);
  EXPECT_TRUE(host) << error;
  return host;
}

// Filled by Remember; each test that passes it as logger clears it first.
std::vector<std::string> logged;
void Remember(const char* message) { logged.emplace_back(message); }

TEST(Host, IdentifiesAndShakesHandsFirst) {
  logged.clear();
  std::unique_ptr<Host> host = LoadFake(Remember);
  ASSERT_TRUE(host);
  // Loading makes exactly these two calls, in this order.
  EXPECT_EQ(Calls(*host).codes, (std::vector<FFUInt32>{0, 34}));
  EXPECT_EQ(logged, std::vector<std::string>{"stand-in initialised"}) << "the logger is registered before 34";
  const Identity& id = host->identity();
  EXPECT_EQ(id.apiMajor, 2u);
  EXPECT_EQ(id.apiMinor, 1u);
  EXPECT_EQ(id.uniqueId, "TST1") << "exactly four bytes, though the name follows without a NUL";
  EXPECT_EQ(id.name, "SixteenCharsName") << "exactly sixteen bytes, though the type follows";
  EXPECT_EQ(id.type, 1u);
  const std::optional<ExtendedInfo> extended = host->Extended();
  ASSERT_TRUE(extended);
  EXPECT_EQ(extended->major, 3u);
  EXPECT_EQ(extended->minor, 7u);
  EXPECT_EQ(extended->description, "stand-in");
  EXPECT_EQ(extended->about, "") << "a NULL about text";
  const Capabilities caps = host->Caps();
  EXPECT_EQ(caps.setTime, 1u) << "judged by the low 32 bits only";
  EXPECT_EQ(caps.minInputs, 1u);
  EXPECT_EQ(caps.maxInputs, 1u);
  EXPECT_EQ(caps.topLeft, 1u);
}

TEST(Host, ReadsTheParameterTable) {
  Gl();
  std::unique_ptr<Host> host = LoadFake();
  ASSERT_TRUE(host);
  std::string error;
  // An instance is needed because the display-name query fails without one.
  std::unique_ptr<Instance> instance = host->Instantiate(32, 32, error);
  ASSERT_TRUE(instance) << error;
  const std::vector<ParamInfo> global = host->Params();
  const std::vector<ParamInfo> live = host->Params(instance.get());
  ASSERT_EQ(global.size(), 3u);
  ASSERT_EQ(live.size(), 3u);
  const struct {
    const char* name;
    const char* liveDisplay;  // code 51 answers only for an instance
    FFUInt32 type;
    float initial, min, max;
  } rows[] = {
      {"Level", "Level Knob", ffgl::kTypeStandard, 0.25f, -1.0f, 4.0f},
      {"Shape", "Shape", ffgl::kTypeOption, 1.5f, 0.0f, 1.0f},  // a failed range reads 0 .. 1
      {"Caption", "Caption", ffgl::kTypeText, 0.0f, 0.0f, 1.0f},
  };
  for (FFUInt32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(rows[i].name);
    const ParamInfo& p = live[i];
    EXPECT_EQ(p.index, i);
    EXPECT_EQ(p.name, rows[i].name);
    EXPECT_EQ(global[i].displayName, rows[i].name);
    EXPECT_EQ(p.displayName, rows[i].liveDisplay);
    EXPECT_EQ(p.type, rows[i].type);
    EXPECT_EQ(p.defaultValue, rows[i].initial) << "float bits from the low half only";
    EXPECT_EQ(p.min, rows[i].min);
    EXPECT_EQ(p.max, rows[i].max);
  }
  EXPECT_EQ(live[2].defaultText, "hello");
  ASSERT_EQ(live[1].elements.size(), 3u);
  const ParamElement elements[] = {{"Small", 0.0f}, {"Medium", 1.5f}, {"", 3.0f}};  // the third name fails
  for (size_t e = 0; e < 3; ++e) {
    EXPECT_EQ(live[1].elements[e].name, elements[e].name);
    EXPECT_EQ(live[1].elements[e].value, elements[e].value);
  }
  EXPECT_TRUE(live[0].elements.empty()) << "only options list elements";
  EXPECT_EQ(FindParam(live, "Level"), &live[0]);
  // FindParam matches either the name or the display name, but only exactly, case included.
  EXPECT_EQ(FindParam(live, "Level Knob"), &live[0]);
  EXPECT_EQ(FindParam(live, "level"), nullptr);
}

// Texts that end badly: a 16-byte name field without its NUL comes back as those 16 characters
// (not with the type byte after it), a longer name of later versions whole, and texts that run
// into unreadable memory are cut at the host's bounds instead of being read to the end of it.
TEST(Host, ReadsTextsWithinBounds) {
  std::string error;
  std::unique_ptr<Host> host = Host::Load(VEX_TEXT_PLUGIN, error);
  ASSERT_TRUE(host) << error;
  const std::vector<ParamInfo> params = host->Params();
  ASSERT_EQ(params.size(), 5u);
  EXPECT_EQ(params[0].name, "SixteenCharsName");
  EXPECT_EQ(params[1].name, "A name of forty characters, ended by NUL");
  EXPECT_EQ(params[2].name, std::string(16, 'x')) << "no NUL within the bound: the 16-byte field";
  ASSERT_EQ(params[3].elements.size(), 2u);
  EXPECT_EQ(params[3].elements[0].name, "First");
  // kMaxText bounds the host's read of a text that never ends within readable bytes.
  EXPECT_EQ(params[3].elements[1].name, std::string(kMaxText, 'x'));
  EXPECT_EQ(params[4].defaultText, std::string(kMaxText, 'x'));
}

TEST(Host, InstantiationFailsForEitherFailurePointer) {
  Gl();
  std::unique_ptr<Host> host = LoadFake();
  ASSERT_TRUE(host);
  for (FFUInt32 width : {fake::kRefuseWithAllOnes, fake::kRefuseWithNull}) {
    std::string error;
    // Both failure forms count as a refusal, and the message names the requested size.
    EXPECT_EQ(host->Instantiate(int(width), 10, error), nullptr);
    EXPECT_NE(error.find("refused to instantiate at " + std::to_string(width) + "x10"), std::string::npos) << error;
  }
}

TEST(Host, InstanceCallsCarryTheirValues) {
  Gl();
  std::unique_ptr<Host> host = LoadFake();
  ASSERT_TRUE(host);
  std::string error;
  std::unique_ptr<Instance> instance = host->Instantiate(320, 180, error);
  ASSERT_TRUE(instance) << error;
  const fake::Record& calls = Calls(*host);
  EXPECT_EQ(calls.viewport.width, 320u);
  EXPECT_EQ(calls.viewport.height, 180u);

  EXPECT_TRUE(instance->SetTime(2.5));
  EXPECT_EQ(calls.time, 2.5) << "a double in seconds";
  EXPECT_TRUE(instance->SetBeat(120.0f, 0.75f));
  EXPECT_EQ(calls.beat.bpm, 120.0f);
  EXPECT_EQ(calls.beat.barPhase, 0.75f);
  EXPECT_TRUE(instance->SetParam(1, 3.0f));
  EXPECT_EQ(calls.setIndex, 1u);
  EXPECT_EQ(calls.setBits, BitsFromFloat(3.0f));
  EXPECT_EQ(calls.setUpperHalf, 0u) << "the value's union travels with its upper half zeroed";
  EXPECT_FALSE(instance->SetParam(2, 1.0f));
  EXPECT_EQ(instance->GetParam(1), 3.0f);
  EXPECT_EQ(instance->GetParam(0), 0.25f);
  EXPECT_EQ(instance->GetParam(2), std::nullopt) << "FF_FAIL is no value";
  EXPECT_TRUE(instance->Resize(64, 48));
  EXPECT_EQ(calls.viewport.width, 64u);
  EXPECT_EQ(calls.viewport.height, 48u);

  Image picture = SampleFrame(40, 30, 0);
  InputTexture input(picture, 64, 32, {255, 0, 255, 255});
  OutputTarget output(48, 36);
  // Process passes the input's logical and padded sizes and the output's framebuffer name.
  EXPECT_EQ(instance->Process(input, output), ffgl::kSuccess);
  EXPECT_EQ(calls.numInputs, 1u);
  EXPECT_EQ(calls.texture.Width, 40u);
  EXPECT_EQ(calls.texture.Height, 30u);
  EXPECT_EQ(calls.texture.HardwareWidth, 64u);
  EXPECT_EQ(calls.texture.HardwareHeight, 32u);
  EXPECT_EQ(calls.texture.Handle, input.handle());
  EXPECT_EQ(calls.hostFbo, output.framebuffer());
  GLint drawn = 0, viewport[4] = {};
  // After Process, the output framebuffer stays bound with its viewport, which is why the test
  // unbinds it at the end.
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn);
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(GLuint(drawn), output.framebuffer()) << "the plug-in draws into the bound framebuffer";
  EXPECT_EQ(viewport[2], 48);
  EXPECT_EQ(viewport[3], 36);
  ProcessOpenGLStruct empty{0, nullptr, 0};
  EXPECT_EQ(instance->Process(empty), ffgl::kFail);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// As an FFGL 1.6 host: capability 4 before initialising with code 1 and no logger; names read as
// 16 bytes, values 0 ... 1 with no range, element or display-name query; a new size is a new
// instance, sent no values; no time or beat is ever sent by the host layer itself.
TEST(Host, SpeaksFfgl16AsSuchHostsDo) {
  Gl();
  logged.clear();
  std::string error;
  std::unique_ptr<Host> host = Host::Load(VEX_FAKE_PLUGIN, error, Remember, Ffgl::k16);
  ASSERT_TRUE(host) << error;
  const fake::Record& calls = Calls(*host);
  // The capability query goes out as code 10 before initialise code 1, and no code 34 appears.
  EXPECT_EQ(calls.codes, (std::vector<FFUInt32>{0, 10, 1}));
  EXPECT_EQ(logged, std::vector<std::string>{}) << "1.6 has no log callback";
  const Capabilities caps = host->Caps();
  EXPECT_EQ(caps.processOpenGL, 1u);
  EXPECT_EQ(caps.topLeft, 0u) << "not asked";
  std::unique_ptr<Instance> instance = host->Instantiate(32, 32, error);
  ASSERT_TRUE(instance) << error;
  const std::vector<ParamInfo> params = host->Params(instance.get());
  ASSERT_EQ(params.size(), 3u);
  const char* const names[] = {"Level", "Shape", "Caption"};
  for (FFUInt32 i = 0; i < 3; ++i) {
    EXPECT_EQ(params[i].name, names[i]);
    EXPECT_EQ(params[i].displayName, names[i]);
    EXPECT_EQ(params[i].min, 0.0f);
    EXPECT_EQ(params[i].max, 1.0f);
    EXPECT_TRUE(params[i].elements.empty());
  }
  EXPECT_TRUE(instance->SetParam(0, 0.5f));
  // Only the codes sent after this point are compared.
  const size_t before = calls.codes.size();
  EXPECT_TRUE(instance->Resize(64, 48));
  EXPECT_EQ(std::vector<FFUInt32>(calls.codes.begin() + long(before), calls.codes.end()),
            (std::vector<FFUInt32>{19, 18})) << "made again, no FF_RESIZE, no values";
  EXPECT_EQ(calls.viewport.width, 64u);
  EXPECT_EQ(calls.viewport.height, 48u);
  // The instance holds the id from the new instantiation.
  EXPECT_NE(instance->id(), nullptr);
  instance.reset();
  // The instance is destroyed first, so the check covers its teardown as well; none of these codes
  // may appear anywhere in the log.
  for (FFUInt32 code : {34u, 41u, 51u, 31u, 35u, 36u, 20u, 23u, 38u, 21u})
    EXPECT_EQ(std::count(calls.codes.begin(), calls.codes.end(), code), 0) << "code " << code;
}

// As the FFGL 1.6 host that reads the table first: identity and capabilities, then the count and
// every name, type and default, and only then code 1; the table it keeps is the one it read.
TEST(Host, Ffgl16TableFirstReadsTheTableBeforeInitialising) {
  std::string error;
  std::unique_ptr<Host> host = Host::Load(VEX_FAKE_PLUGIN, error, nullptr, Ffgl::k16, Order::kTableFirst);
  ASSERT_TRUE(host) << error;
  const fake::Record& calls = Calls(*host);
  // The count comes first, then three runs of name, type and default, one per parameter, and only
  // then code 1.
  EXPECT_EQ(calls.codes, (std::vector<FFUInt32>{0, 10, 4, 5, 15, 6, 5, 15, 6, 5, 15, 6, 1}));
  const size_t before = calls.codes.size();
  const std::vector<ParamInfo> params = host->Params();
  // Params answers from the table read at load, without calling the plug-in again.
  EXPECT_EQ(calls.codes.size(), before) << "nothing asked again";
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0].name, "Level");
  // field keeps the raw 16 bytes, padding included, alongside the trimmed name.
  EXPECT_EQ(params[0].field.size(), 16u) << "all 16 bytes kept";
}

// Whatever is asked in between, the lifecycle calls keep the order a host owes a plug-in.
TEST(Host, LifecycleInTheUsualOrder) {
  Gl();
  std::unique_ptr<Host> host = LoadFake();
  ASSERT_TRUE(host);
  std::string error;
  host->Caps();
  host->Params();
  std::unique_ptr<Instance> instance = host->Instantiate(16, 16, error);
  ASSERT_TRUE(instance) << error;
  host->Params(instance.get());
  instance->SetTime(0.0);
  instance->SetBeat(120.0f, 0.0f);
  instance->SetParam(0, 1.0f);
  InputTexture input(SampleFrame(16, 16, 0));
  OutputTarget output(16, 16);
  instance->Process(input, output);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  instance.reset();
  EXPECT_TRUE(host->Deinitialise());
  // These codes only describe the plug-in; dropping them leaves the lifecycle calls.
  const std::vector<FFUInt32> describing = {4, 5, 6, 10, 13, 15, 31, 35, 36, 41, 51};
  std::vector<FFUInt32> lifecycle;
  for (FFUInt32 code : Calls(*host).codes)
    if (std::find(describing.begin(), describing.end(), code) == describing.end()) lifecycle.push_back(code);
  // Info and initialise, then instantiate, time, beat, parameter and process in the order the test
  // made them, then deinstantiate and deinitialise.
  EXPECT_EQ(lifecycle, (std::vector<FFUInt32>{0, 34, 18, 20, 38, 8, 17, 19, 2}));
  // Describing goes parameter by parameter, global queries before the instance's.
  const std::vector<FFUInt32>& codes = Calls(*host).codes;
  const std::vector<FFUInt32> firstParam = {5, 15, 6, 41};
  // The four queries for the first parameter run back to back, with no other call between them.
  EXPECT_TRUE(std::search(codes.begin(), codes.end(), firstParam.begin(), firstParam.end()) != codes.end());
}

}  // namespace
