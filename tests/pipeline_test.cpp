// The frame pipeline end to end, through the built plug-in's plugMain as the reference host
// calls it: where the main pass draws at each render scale, that the padding of a larger input
// allocation never shows, and that instances sharing one context keep their own settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gl_context.h"
#include "gl_fault.h"
#include "gl_helpers.h"
#include "host.h"
#include "plugin_rig.h"
#include "sample.h"

namespace {

using vexhost::Image;
using vexhost::Rgba;

using vextest::R;

// The shader time follows the host time, so two instances fed the same times draw the same
// picture; set before the environment loads the plug-in.
const bool vaviClock = [] {
  static char setting[] = "FX_VAVI_CLOCK=1";  // putenv: the C runtimes of Linux and Windows have it
  return putenv(setting) == 0;
}();

using vextest::Make;
using vextest::Settings;

// "Render_Scale" element indices.
constexpr float kAuto = 0, kFull = 1, kHalf = 3;

Image Render(vexhost::Instance& instance, const vexhost::InputTexture& input, const vexhost::OutputTarget& out,
             double hostTime) {
  EXPECT_TRUE(instance.SetTime(hostTime));
  out.Clear({0, 0, 0, 0});
  EXPECT_EQ(instance.Process(input, out), 0u);
  return out.Read();
}

Image Checkerboard(int width, int height, Rgba even, Rgba odd) {
  Image image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.Set(x, y, (x + y) % 2 ? odd : even);
  return image;
}

// Bilinear resampling of an opaque image to another size, as a GPU sampler with linear filtering
// and clamp to edge reads it at the centres of the new pixels.
std::vector<float> Resample(const std::vector<float>& src, int sw, int sh, int dw, int dh) {
  std::vector<float> out(static_cast<size_t>(dw) * dh * 3);
  auto at = [&](int x, int y, int k) {
    return src[(static_cast<size_t>(std::clamp(y, 0, sh - 1)) * sw + std::clamp(x, 0, sw - 1)) * 3 + k];
  };
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      const double fx = (x + 0.5) * sw / dw - 0.5, fy = (y + 0.5) * sh / dh - 0.5;
      const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
      const double tx = fx - x0, ty = fy - y0;
      for (int k = 0; k < 3; ++k) {
        const double top = at(x0, y0, k) * (1 - tx) + at(x0 + 1, y0, k) * tx;
        const double bottom = at(x0, y0 + 1, k) * (1 - tx) + at(x0 + 1, y0 + 1, k) * tx;
        out[(static_cast<size_t>(y) * dw + x) * 3 + k] = static_cast<float>(top * (1 - ty) + bottom * ty);
      }
    }
  return out;
}

// An opaque picture drawn at a reduced render size and stretched back: two bilinear resamplings,
// with the intermediate stored as 8-bit.
std::vector<float> ScaledRoundTrip(const Image& picture, int w, int h) {
  const int W = picture.width(), H = picture.height();
  std::vector<float> src(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const Rgba c = picture.At(x, y);
      const uint8_t v[] = {c.r, c.g, c.b};
      for (int k = 0; k < 3; ++k) src[(static_cast<size_t>(y) * W + x) * 3 + k] = v[k];
    }
  std::vector<float> small = Resample(src, W, H, w, h);
  for (float& v : small) v = std::round(v);
  return Resample(small, w, h, W, H);
}

// Largest difference of an opaque output from a reference, in 8-bit levels.
double MaxDiff(const Image& out, const std::vector<float>& reference) {
  double worst = 0;
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const Rgba c = out.At(x, y);
      const uint8_t v[] = {c.r, c.g, c.b};
      for (int k = 0; k < 3; ++k)
        worst = std::max(worst, std::abs(v[k] - static_cast<double>(reference[(size_t(y) * out.width() + x) * 3 + k])));
      worst = std::max(worst, 255.0 - c.a);
    }
  return worst;
}

// Bilinear weights are computed with limited precision on the GPU and the two passes round to
// 8 bits each; three levels cover both.
constexpr double kResampleTolerance = 3;

const Rgba kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255};

// ---------------------------------------------------------------- destination

TEST(Destination, DirectOrThroughTheScaledTarget) {
  // With an opaque input and default parameters the effect returns its input: what comes back
  // shows only where the main pass drew and how it got to the host's framebuffer.
  struct Case {
    const char* name;
    float scale;
    Image picture;
    bool scaled;     // drawn at half size and stretched back
    bool unchanged;  // comes back byte for byte
  };
  const Case cases[] = {
      {"Full, checkerboard", kFull, Checkerboard(96, 54, kBlack, kWhite), false, true},
      {"Auto, checkerboard", kAuto, Checkerboard(96, 54, kBlack, kWhite), false, true},
      {"50%, checkerboard", kHalf, Checkerboard(96, 54, kBlack, kWhite), true, false},
      {"50%, flat colour", kHalf, Image(96, 54, {200, 120, 40, 255}), true, true},
      {"50%, odd size", kHalf, Checkerboard(97, 55, {30, 60, 90, 255}, {250, 200, 150, 255}), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int W = c.picture.width(), H = c.picture.height();
    auto instance = Make(W, H, {{"Render_Scale", c.scale}});
    ASSERT_TRUE(instance);
    const vexhost::InputTexture input(c.picture);
    const vexhost::OutputTarget out(W, H);
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      const Image result = Render(*instance, input, out, frame / 60.0);
      if (c.scaled) {
        const int w = static_cast<int>(std::lround(W * 0.5)), h = static_cast<int>(std::lround(H * 0.5));
        EXPECT_LE(MaxDiff(result, ScaledRoundTrip(c.picture, w, h)), kResampleTolerance);
      }
      EXPECT_EQ(result == c.picture, c.unchanged);
    }
  }
}

TEST(Destination, AutoScaleAtLargeOutputs) {
  // A 4K output is drawn directly; 5K is drawn at 0.75 (3840 x 2160) and stretched back.
  struct Case {
    int W, H;
    bool scaled;
  };
  for (const Case& c : {Case{3840, 2160, false}, Case{5120, 2880, true}}) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    const Image picture = Checkerboard(c.W, c.H, kBlack, kWhite);
    auto instance = Make(c.W, c.H, {{"Clones", 1}, {"Render_Scale", kAuto}});
    ASSERT_TRUE(instance);
    const vexhost::InputTexture input(picture);
    const vexhost::OutputTarget out(c.W, c.H);
    const Image result = Render(*instance, input, out, 0.0);
    if (c.scaled)
      EXPECT_LE(MaxDiff(result, ScaledRoundTrip(picture, 3840, 2160)), kResampleTolerance);
    else
      EXPECT_TRUE(result == picture);
  }
}

// ---------------------------------------------------------------- padded input

const Rgba kMagenta{255, 0, 255, 255};
bool Loud(Rgba c) { return c.r > 150 && c.b > 150 && c.g < 100; }

struct Padding {
  const char* name;
  float scale;
  int W, H, allocW, allocH;
};

// Host textures larger than the picture: a small one (the field grid samples within half a
// texel of the picture's edge), the 1280 x 720 in 2048 x 1024 of common hosts, and a tall one.
const Padding kPaddings[] = {
    {"320x180 in 512x256, Full", kFull, 320, 180, 512, 256},
    {"320x180 in 512x256, 50%", kHalf, 320, 180, 512, 256},
    {"1280x720 in 2048x1024, Full", kFull, 1280, 720, 2048, 1024},
    {"1280x720 in 2048x1024, 50%", kHalf, 1280, 720, 2048, 1024},
    {"200x300 in 256x512, Full", kFull, 200, 300, 256, 512},
};

// Four clones spread wide reach every edge of the picture.
const Settings kWide = {{"Clones", 4}, {"Spread", 0.6f}};

// The sample clip in an opaque grey frame: the picture touches all four edges, so reads that
// clamp to an edge land right beside the padding.
Image Framed(int W, int H, int frame) {
  Image picture = vexhost::SampleFrame(W, H, frame);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (std::min({x, y, W - 1 - x, H - 1 - y}) < 6) picture.Set(x, y, {60, 60, 60, 255});
  return picture;
}

TEST(PaddedInput, NoPaddingColourOnAnyEdge) {
  for (const Padding& c : kPaddings) {
    SCOPED_TRACE(c.name);
    Settings settings = kWide;
    settings.push_back({"Render_Scale", c.scale});
    auto instance = Make(c.W, c.H, settings);
    ASSERT_TRUE(instance);
    const vexhost::OutputTarget out(c.W, c.H);
    for (int frame : {0, 1, 2}) {
      const vexhost::InputTexture input(Framed(c.W, c.H, frame), c.allocW, c.allocH, kMagenta);
      const Image result = Render(*instance, input, out, frame / 30.0);
      // Counted per edge band, so a failure names the edge.
      const char* where[] = {"left", "right", "top", "bottom", "anywhere"};
      int loud[5] = {0, 0, 0, 0, 0};
      for (int y = 0; y < c.H; ++y)
        for (int x = 0; x < c.W; ++x) {
          if (!Loud(result.At(x, y))) continue;
          loud[0] += x < 16;
          loud[1] += x >= c.W - 16;
          loud[2] += y < 16;
          loud[3] += y >= c.H - 16;
          loud[4] += 1;
        }
      for (int e = 0; e < 5; ++e) EXPECT_EQ(loud[e], 0) << where[e] << ", frame " << frame;
    }
  }
}

TEST(PaddedInput, SameOutputAsAPictureOfItsOwn) {
  // The same picture in a padded texture and in a texture of its own size, on two instances fed
  // the same frames and times.
  for (const Padding& c : kPaddings) {
    SCOPED_TRACE(c.name);
    Settings settings = kWide;
    settings.push_back({"Render_Scale", c.scale});
    auto padded = Make(c.W, c.H, settings);
    auto alone = Make(c.W, c.H, settings);
    ASSERT_TRUE(padded && alone);
    const vexhost::OutputTarget out(c.W, c.H);
    for (int frame : {0, 1, 2, 20}) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      const Image picture = Framed(c.W, c.H, frame);
      const vexhost::InputTexture in(picture, c.allocW, c.allocH, kMagenta);
      const vexhost::InputTexture own(picture);
      const double t = frame / 30.0;
      const Image a = Render(*padded, in, out, t);
      const Image b = Render(*alone, own, out, t);
      // Texture coordinates scaled by maxUV and back round differently from unscaled ones, and
      // a few scattered pixels move by a level or two.
      int worst = 0;
      for (int y = 0; y < c.H; ++y)
        for (int x = 0; x < c.W; ++x) {
          const Rgba p = a.At(x, y), q = b.At(x, y);
          worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b),
                            std::abs(p.a - q.a)});
        }
      EXPECT_LE(worst, 2);
    }
  }
}

// ---------------------------------------------------------------- instances

TEST(Instances, EachKeepsItsOwnParametersInOneContext) {
  // Three instances render in turn; each frame must equal what the same settings give on an
  // instance of their own. Two of them share the pooled half-size target and every program.
  const Settings settings[] = {
      {{"Clones", 1}, {"Spread", 0.15f}, {"Warmth", 0}, {"Render_Scale", kFull}},
      {{"Clones", 4}, {"Glow", 1.5f}, {"Pulse", 0}, {"Render_Scale", kHalf}},
      {{"Mix", 0.4f}, {"Scale", 1.4f}, {"Edge_Smooth", 0}, {"Render_Scale", kHalf}},
  };
  constexpr int W = 320, H = 180, kFrames = 4;
  const vexhost::OutputTarget out(W, H);
  std::vector<std::unique_ptr<vexhost::InputTexture>> inputs;
  for (int f = 0; f < kFrames; ++f)
    inputs.push_back(std::make_unique<vexhost::InputTexture>(vexhost::SampleFrame(W, H, 3 * f)));
  auto time = [](int f) { return 1.0 + f / 25.0; };
  auto beat = [](int f) { return 0.3f * static_cast<float>(f); };

  std::vector<std::vector<Image>> solo;
  for (const Settings& s : settings) {
    auto instance = Make(W, H, s);
    ASSERT_TRUE(instance);
    solo.emplace_back();
    for (int f = 0; f < kFrames; ++f) {
      ASSERT_TRUE(instance->SetBeat(120, beat(f)));
      solo.back().push_back(Render(*instance, *inputs[f], out, time(f)));
    }
  }

  std::vector<std::unique_ptr<vexhost::Instance>> together;
  for (const Settings& s : settings) together.push_back(Make(W, H, s));
  for (int f = 0; f < kFrames; ++f)
    for (size_t i = 0; i < together.size(); ++i) {
      SCOPED_TRACE("instance " + std::to_string(i) + ", frame " + std::to_string(f));
      ASSERT_TRUE(together[i]->SetBeat(120, beat(f)));
      EXPECT_TRUE(Render(*together[i], *inputs[f], out, time(f)) == solo[i][f]);
    }
  for (size_t i = 0; i < together.size(); ++i)
    for (const auto& [name, value] : settings[i])
      EXPECT_EQ(together[i]->GetParam(vexhost::FindParam(R().params, name)->index), value) << i << " " << name;
  // The settings differ enough that the pictures do.
  EXPECT_FALSE(solo[0][1] == solo[1][1]);
  EXPECT_FALSE(solo[1][1] == solo[2][1]);
}

// ---------------------------------------------------------------- motion and physics

// Largest channel difference over the pixels where b's alpha is above `minAlpha`.
int Worst(const Image& a, const Image& b, int minAlpha = -1) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const Rgba p = a.At(x, y), q = b.At(x, y);
      if (q.a <= minAlpha) continue;
      worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)});
    }
  return worst;
}

int Differing(const Image& a, const Image& b, int threshold) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const Rgba p = a.At(x, y), q = b.At(x, y);
      n += std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)}) > threshold;
    }
  return n;
}

// The sample figure in one flat colour: the same shapes and edges, any colour.
Image Tinted(const Image& picture, Rgba tint) {
  Image out(picture.width(), picture.height());
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const int a = picture.At(x, y).a;
      auto pm = [a](int c) { return static_cast<uint8_t>((c * a + 127) / 255); };
      out.Set(x, y, {pm(tint.r), pm(tint.g), pm(tint.b), static_cast<uint8_t>(a)});
    }
  return out;
}

const Settings kMotion = {{"Motion_Mode", 1}, {"Motion", 1}};
// The input stabiliser keeps no colour where alpha is 0.02 or less (5 levels): it carries the
// last frame's there, and a first frame has none. Everywhere else the input comes through.
constexpr int kFaint = 5;
const Rgba kTints[] = {{255, 30, 30, 255}, {30, 60, 255, 255}, {250, 250, 250, 255}};

TEST(MotionReveal, AStillPictureShowsTheInputAMovingOneTheEffectWhateverItsColour) {
  constexpr int W = 192, H = 108;
  const vexhost::OutputTarget out(W, H);
  for (const Rgba& tint : kTints) {
    SCOPED_TRACE("tint " + std::to_string(tint.r) + "," + std::to_string(tint.g) + "," + std::to_string(tint.b));
    auto still = Make(W, H, kMotion);
    const Image picture = Tinted(vexhost::SampleFrame(W, H, 0), tint);
    const vexhost::InputTexture input(picture);
    for (int f = 0; f < 4; ++f) {
      const Image result = Render(*still, input, out, f / 30.0);
      EXPECT_LE(Worst(result, picture, kFaint), 2) << "frame " << f << ": nothing moves, the unprocessed input";
    }
    auto moving = Make(W, H, kMotion);
    vexhost::InputTexture clip(picture);
    int shown = 0;
    for (int f = 0; f < 8; ++f) {
      const Image frame = Tinted(vexhost::SampleFrame(W, H, 3 * f), tint);
      clip.Upload(frame);
      shown = Differing(Render(*moving, clip, out, f / 30.0), frame, 24);
    }
    EXPECT_GT(shown, W * H / 200) << "the effect shows where the figure moves";
  }
}

// At a partial "Motion" the still input shows through with that weight and the effect with the
// rest: a still frame at 0.5 is half the input and half the effect drawn without the reveal, not
// the input alone. "Edge_Smooth" 0: the stabiliser copies, so both instances see the same input.
TEST(MotionReveal, AStillPictureAtHalfMotionShowsHalfTheEffect) {
  constexpr int W = 192, H = 108;
  const vexhost::OutputTarget out(W, H);
  const Image picture = Tinted(vexhost::SampleFrame(W, H, 0), kTints[0]);
  const vexhost::InputTexture input(picture);
  auto half = Make(W, H, {{"Motion_Mode", 1}, {"Motion", 0.5f}, {"Edge_Smooth", 0}, {"Debris", 0}});
  auto whole = Make(W, H, {{"Motion_Mode", 0}, {"Edge_Smooth", 0}, {"Debris", 0}});
  Image mixed, effect;
  for (int f = 0; f < 4; ++f) {
    mixed = Render(*half, input, out, f / 30.0);
    effect = Render(*whole, input, out, f / 30.0);
  }
  ASSERT_GT(Differing(effect, picture, 24), W * H / 50) << "the effect shows clearly";
  int worst = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const Rgba p = picture.At(x, y), e = effect.At(x, y), m = mixed.At(x, y);
      if (p.a > 0 && p.a <= kFaint) continue;  // no colour kept there (kFaint)
      auto off = [](int got, int a, int b) { return std::abs(2 * got - a - b) / 2; };
      worst = std::max({worst, off(m.r, p.r, e.r), off(m.g, p.g, e.g), off(m.b, p.b, e.b), off(m.a, p.a, e.a)});
    }
  EXPECT_LE(worst, 2) << "half the input, half the effect";
}

#ifndef _WIN32
// A frame at full "Motion" whose trail reveals nothing is the input: the GPU draws that and skips
// the effect's main pass. Counted as the GPU drew: the samples the main pass (the one program
// that reads the trail, "revealField") wrote, on still frames and then on moving ones. The
// counter interposes the GL library's draw, as only the Linux build's hooks do.
TEST(MotionReveal, AQuietFrameSkipsTheMainPass) {
  constexpr int W = 192, H = 108;
  const vexhost::OutputTarget out(W, H);
  const vexhost::InputTexture still(vexhost::SampleFrame(W, H, 0));
  auto instance = Make(W, H, kMotion);
  // Warm-up frames: the trail counts nothing yet.
  for (int f = 0; f < 3; ++f) Render(*instance, still, out, f / 30.0);
  glfault::CountSamples("revealField");
  for (int f = 3; f < 6; ++f) Render(*instance, still, out, f / 30.0);
  const GLuint64 quiet = glfault::CountedSamples();
  vexhost::InputTexture clip(vexhost::SampleFrame(W, H, 0));
  glfault::CountSamples("revealField");
  for (int f = 6; f < 9; ++f) {
    clip.Upload(vexhost::SampleFrame(W, H, 3 * f));
    Render(*instance, clip, out, f / 30.0);
  }
  const GLuint64 moving = glfault::CountedSamples();
  EXPECT_EQ(glfault::UncountedDraws(), 0);
  glfault::CountSamples(nullptr);
  EXPECT_EQ(quiet, 0u) << "still frames: the main pass drew";
  EXPECT_EQ(moving, 3u * W * H) << "moving frames: the main pass over the whole frame, each frame";
}
#endif

TEST(MotionReveal, WithoutARevealTrailNothingMoves) {
  // Every reveal target the plug-in tries to make is refused (the two stabiliser sides are made
  // first): the frames still draw, and they draw as if nothing moved.
  constexpr int W = 192, H = 108;
  const vexhost::OutputTarget out(W, H);
  // "Edge_Smooth" 0: the stabiliser copies, so the unprocessed input is the frame itself.
  Settings settings = kMotion;
  settings.push_back({"Edge_Smooth", 0});
  auto instance = Make(W, H, settings);
  vexhost::InputTexture clip(vexhost::SampleFrame(W, H, 0));
  glfault::FailTextures(GL_RGBA8, 2, 1000);
  for (int f = 0; f < 6; ++f) {
    const Image frame = Tinted(vexhost::SampleFrame(W, H, 3 * f), kTints[0]);
    clip.Upload(frame);
    EXPECT_LE(Worst(Render(*instance, clip, out, f / 30.0), frame, kFaint), 2) << "frame " << f;
  }
  EXPECT_GE(glfault::Refused(), 6) << "tried again every frame";
  glfault::Reset();
}

TEST(FieldTargets, AFailedCreationFailsTheFrameCleanlyAndTheNextFrameRetries) {
  // Field-grid targets in the order they are made: mask, scratch, mask field 0 and 1, motion
  // field 0 and 1, physics 0, spring 0, inertia, physics 1, spring 1.
  struct Case {
    const char* name;
    int skip;
  };
  const Case cases[] = {{"mask target", 0},   {"motion field side 0", 4}, {"physics side 0", 6},
                        {"inertia target", 8}, {"spring side 1", 10}};
  constexpr int W = 160, H = 90;
  const vexhost::OutputTarget out(W, H);
  const vexhost::InputTexture input(vexhost::SampleFrame(W, H, 5));
  const Rgba sentinel{10, 20, 30, 40};
  auto reference = Make(W, H, {});
  const Image fresh = Render(*reference, input, out, 2.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto instance = Make(W, H, {});
    glfault::FailTextures(GL_RGBA16F, c.skip, 1);
    out.Clear(sentinel);
    EXPECT_TRUE(instance->SetTime(1.0));
    EXPECT_EQ(instance->Process(input, out), ffgl::kFail);
    EXPECT_EQ(glfault::Refused(), 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(Differing(out.Read(), Image(W, H, sentinel), 0), 0) << "nothing drawn";
    glfault::Reset();
    EXPECT_LE(Worst(Render(*instance, input, out, 2.0), fresh), 1) << "the next frame is a first frame";
  }
}

// A picture reduced by averaging square blocks, to compare renders of different sizes.
std::vector<double> Reduce(const Image& img, int block) {
  const int w = img.width() / block, h = img.height() / block;
  std::vector<double> out(static_cast<size_t>(w) * h * 4, 0.0);
  for (int y = 0; y < h * block; ++y)
    for (int x = 0; x < w * block; ++x) {
      const Rgba c = img.At(x, y);
      double* o = &out[(static_cast<size_t>(y / block) * w + x / block) * 4];
      o[0] += c.r, o[1] += c.g, o[2] += c.b, o[3] += c.a;
    }
  for (double& v : out) v /= block * block;
  return out;
}

double MeanDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

TEST(Inertia, ThePreBlurredRouteMatchesThePerPixelRoute) {
  // 2560 x 1600 at "Full" renders 4,096,000 pixels and takes the field-grid pre-blur, as any
  // larger render does; at "75%" it renders 1920 x 1200 and low-passes per pixel. The viewport
  // and with it the field grid are the same, so reduced to a coarse grid the pictures must agree.
  // Without inertia they must not: the figure moves, so the effect is displaced.
  struct Run {
    float scale, inertia;
  };
  constexpr int W = 2560, H = 1600, kBlock = 8;
  auto render = [](const Run& r) {
    auto instance = Make(W, H, {{"Inertia", r.inertia}, {"Clones", 1}, {"Render_Scale", r.scale}});
    const vexhost::OutputTarget out(W, H);
    vexhost::InputTexture clip(vexhost::SampleFrame(W, H, 0));
    Image last;
    for (int f = 0; f < 5; ++f) {
      clip.Upload(vexhost::SampleFrame(W, H, 5 * f));
      last = Render(*instance, clip, out, f / 30.0);
    }
    return Reduce(last, kBlock);
  };
  const std::vector<double> pre = render({kFull, 2.0f});
  const std::vector<double> perPixel = render({2, 2.0f});  // "75%"
  const std::vector<double> still = render({kFull, 0.0f});
  const double same = MeanDifference(pre, perPixel), moved = MeanDifference(pre, still);
  EXPECT_LT(same, 0.5) << "levels per channel";
  EXPECT_GT(moved, 4 * same) << "the displacement is large enough to tell";
}
}  // namespace
