// The common shader library on llvmpipe: safe-math overloads, hashes and noise, accessors,
// compositing, the mask rule and the Studio 3D group, against CPU references.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework_glsl.h"
#include "shader_harness.h"

namespace shadertest {
namespace {

// Single-precision pi for the atan and rot2 expectations; the rows compare within their tolerance,
// so the digits beyond float precision do not matter.
constexpr float kPi = 3.14159265f;

// One case for Check: the GLSL expression, its A and B inputs, the expected vec4 and an absolute
// tolerance. ExpectNear adds 1e-4 of |want| on top, so a row with tolerance 0 and want 1e-15
// allows only about 1e-19 of error.
struct Row {
  const char* expr;
  Vec4 a;
  Vec4 b;
  Vec4 want;
  float tolerance = 1e-5f;
};

class ShaderLibrary : public ShaderTest {
 protected:
  // Builds every row into one Eval call, so the whole table runs in a single program with one
  // fragment per row. The expected values and tolerances stay on the CPU side.
  void Check(const std::vector<Row>& rows, const std::string& prelude = "") {
    std::vector<Case> cases;
    for (const Row& r : rows) cases.push_back({r.expr, r.a, r.b});
    const std::vector<Vec4> got = gpu().Eval(cases, prelude);
    // Guards the indexing below: if the result count differs, nothing is compared, and the
    // harness's error text (such as the driver's build message) is printed.
    ASSERT_EQ(got.size(), rows.size()) << gpu().Error();
    for (size_t i = 0; i < rows.size(); ++i)
      ExpectNear(got[i], rows[i].want, rows[i].tolerance, "row " + std::to_string(i) + ": " + rows[i].expr);
  }
};

// Broadcasts one value to all four components, for results that the expressions splat with
// vec4(x).
Vec4 All(float v) { return {v, v, v, v}; }

TEST_F(ShaderLibrary, SafeMathOverloadsAndEdgeCases) {
  // Reference for t = 0.3 on a rising 0..1 edge: 0.09 * (3 - 0.6) = 0.216. The rows use it for
  // both the rising form and the mirrored falling form (1 - s3).
  const float s3 = SmoothStep(0, 1, 0.3f);
  // log and log2 of 1e-30 (about -69.08 and -99.66): the finite values the log rows expect for
  // arguments of zero or below, matching the 1e-30 lift that the pow rows state.
  const float tiny = std::log(1e-30f);
  const float tiny2 = std::log2(1e-30f);
  // e makes log(e) = 1, and log(e * e) = 2, which the sum row adds to log2(4) = 2 to get 4.
  const float e = std::exp(1.0f);
  // Worked edges: rising 0..1 at 0.25 gives 0.0625 * 2.5 = 0.15625. Falling 0.55..0.05 at 0.3 is
  // the midpoint, so 0.5; at or beyond 0.05 it gives 1, and at or beyond 0.55 it gives 0. Equal
  // edges at 0.3 give 0 just below and 1 at 0.3. pow(0, 2) lifts the base to 1e-30, and 1e-60
  // underflows to 0 in float. pow(-1, 0.5) is sqrt(1e-30) = 1e-15, and pow(0, 0) = 1.
  Check({
      // Rising, falling and equal edges.
      {"vec4(smoothstep(A.x, A.y, A.z))", {0, 1, 0.25f}, {}, All(0.15625f)},
      {"vec4(smoothstep(A.x, A.y, A.z))", {0.55f, 0.05f, 0.0f}, {}, All(1)},
      {"vec4(smoothstep(A.x, A.y, A.z))", {0.55f, 0.05f, 0.05f}, {}, All(1)},
      {"vec4(smoothstep(A.x, A.y, A.z))", {0.55f, 0.05f, 0.3f}, {}, All(0.5f)},
      {"vec4(smoothstep(A.x, A.y, A.z))", {0.55f, 0.05f, 0.55f}, {}, All(0)},
      {"vec4(smoothstep(A.x, A.y, A.z))", {0.55f, 0.05f, 0.9f}, {}, All(0)},
      {"vec4(smoothstep(A.x, A.y, A.z))", {0.3f, 0.3f, 0.2999f}, {}, All(0)},
      {"vec4(smoothstep(A.x, A.y, A.z))", {0.3f, 0.3f, 0.3f}, {}, All(1)},
      // Vector shapes apply the scalar form per component.
      {"vec4(smoothstep(A.x, A.y, B.xy), smoothstep(A.zw, A.zw, B.zw))",
       {0, 1, 0.3f, 0.3f},
       {0.5f, 2, 0.29f, 0.31f},
       {0.5f, 1, 0, 1}},
      {"vec4(smoothstep(A.x, A.y, B.xyz), 0.0)", {1, 0, 0, 0}, {0.3f, -1, 2}, {SmoothStep(1, 0, 0.3f), 1, 0, 0}},
      {"smoothstep(A.x, A.y, B)", {0, 1, 0, 0}, {0.3f, -1, 2, 0.5f}, {s3, 0, 1, 0.5f}},
      {"vec4(smoothstep(A.xyz, B.xyz, vec3(0.3)), 0.0)", {0.3f, 0.55f, 0}, {0.3f, 0.05f, 1}, {1, 0.5f, s3, 0}},
      {"smoothstep(A, B, vec4(0.3))", {0.3f, 0.55f, 0, 1}, {0.3f, 0.05f, 1, 0}, {1, 0.5f, s3, 1 - s3}},
      // Zero vectors.
      {"vec4(normalize(A.xyz), 0.0)", {0, 0, 0, 0}, {}, {0, 0, 1, 0}},
      {"vec4(normalize(A.xyz), 0.0)", {3, 0, -4, 0}, {}, {0.6f, 0, -0.8f, 0}},
      {"vec4(normalize(A.xy), 0.0, 0.0)", {0, 0, 0, 0}, {}, All(0)},
      {"vec4(normalize(A.xy), 0.0, 0.0)", {0, -2, 0, 0}, {}, {0, -1, 0, 0}},
      {"normalize(A)", {0, 0, 0, 0}, {}, All(0)},
      {"normalize(A)", {1, -1, 1, -1}, {}, {0.5f, -0.5f, 0.5f, -0.5f}},
      // Negative arguments of sqrt.
      {"vec4(sqrt(A.x), sqrt(A.yz), 0.0)", {-4, 9, -1e-8f, 0}, {}, {0, 3, 0, 0}},
      {"vec4(sqrt(A.xyz), 0.0)", {16, -1, 0.25f, 0}, {}, {4, 0, 0.5f, 0}},
      {"sqrt(A)", {-1, 4, 0, 1}, {}, {0, 2, 0, 1}},
      // Bases at or below zero are lifted to 1e-30.
      {"vec4(pow(A.x, A.y))", {0, 2, 0, 0}, {}, All(0), 1e-30f},
      {"vec4(pow(A.x, A.y))", {-1, 0.5f, 0, 0}, {}, All(1e-15f), 0},
      {"vec4(pow(A.x, A.y))", {2, 10, 0, 0}, {}, All(1024)},
      {"vec4(pow(A.xy, B.xy), 0.0, 0.0)", {-8, 9, 0, 0}, {0.5f, 0.5f, 0, 0}, {1e-15f, 3, 0, 0}, 0},
      {"vec4(pow(A.xyz, B.xyz), 0.0)", {0.5f, -2, 4, 0}, {2, 2, 0.5f, 0}, {0.25f, 0, 2, 0}, 1e-30f},
      {"pow(A, B)", {27, -27, 1, 0}, {1.0f / 3, 1, 5, 0}, {3, 1e-30f, 1, 1}, 1e-30f},
      // Logarithms of zero and negatives stay finite.
      {"vec4(log(A.x), log(A.yzw))", {0, -1, 1, e}, {}, {tiny, tiny, 0, 1}},
      {"vec4(log2(A.x), log2(A.yzw))", {0, -5, 1, 8}, {}, {tiny2, tiny2, 0, 3}},
      {"vec4(log2(A.x) + log(A.y))", {4, e * e, 0, 0}, {}, All(4)},
      // atan(0, 0) is 0; one tiny argument is not enough.
      {"vec4(atan(A.x, A.y), atan(A.z), 0.0, 0.0)", {0, 0, 1, 0}, {}, {0, kPi / 4, 0, 0}},
      {"vec4(atan(A.x, A.y))", {1e-21f, -1e-21f, 0, 0}, {}, All(0)},
      {"vec4(atan(A.x, A.y))", {1e-3f, 1e-21f, 0, 0}, {}, All(kPi / 2)},
      {"vec4(atan(A.x, A.y))", {0, -1, 0, 0}, {}, All(kPi)},
      {"vec4(atan(A.x, A.y))", {-1, -1, 0, 0}, {}, All(-0.75f * kPi)},
  });
}

// Samples each hash and noise expression over a 128x128 picture at four scales and checks the
// per-channel minimum and maximum, not single values.
TEST_F(ShaderLibrary, HashesAndNoiseStayInRange) {
  struct Range {
    const char* expr;
    float lo;
    float hi;  // exclusive for the hashes: they never reach 1
    // Picks EXPECT_LE for the noises, whose upper bound may be reached, and EXPECT_LT for the
    // hashes.
    bool closed;
  };
  const Range ranges[] = {
      {"vec4(hash11(p.x * 1.7 + p.y * 311.0), hash21(p), hash22(p))", 0, 1, false},
      {"vec4(hash32(p), hash11(-p.x - p.y * 97.0))", 0, 1, false},
      {"vec4(fbm2(p), fbm2(-p.yx * 0.37), vnoise(p), vnoise(p * 0.11))", 0, 1, true},
      {"vec4(snoise(vec3(p, p.x * 0.3)), snoise(vec3(p * 0.07, 2.5)), "
       "fbm3(vec3(p * 0.1, 1.0)), fbm3(vec3(-p, 3.0)))",
       -1.05f, 1.05f, true},
  };
  for (const Range& r : ranges) {
    // The scales span five decades. With fragment centres 0.5..127.5, p runs over ±63.5 * scale,
    // so at 0.013 it covers only about ±0.83. The variation threshold is therefore lowered to 0.01
    // for scales below 0.1.
    for (float scale : {0.013f, 0.37f, 13.1f, 1234.5f}) {
      // The main code centres p on fragment (64, 64) and declares the scale uniform itself, so
      // each scale is only a uniform change on the same text.
      const std::string text = std::string("uniform float scale;\nvoid main() {\n") +
                               "  vec2 p = (gl_FragCoord.xy - 64.0) * scale;\n  fragColor = " + r.expr + ";\n}\n";
      // The value is kept until the Reset before the next test, so it must be set before each
      // Render.
      gpu().Set("scale", scale);
      const Image img = gpu().Render(text, {}, 128, 128);
      // An empty image is how Render reports an effect that did not build; stopping here avoids
      // min/max over nothing.
      ASSERT_FALSE(img.pixels.empty()) << gpu().Error();
      for (size_t c = 0; c < 4; ++c) {
        // The sentinels are replaced by the first pixel, since every expected range lies well
        // inside ±1e9.
        float lo = 1e9f;
        float hi = -1e9f;
        for (const Vec4& px : img.pixels) {
          lo = std::min(lo, px[c]);
          hi = std::max(hi, px[c]);
        }
        const std::string what = std::string(r.expr) + " at scale " + std::to_string(scale) + ", component " +
                                  std::to_string(c);
        EXPECT_GE(lo, r.lo) << what;
        if (r.closed)
          EXPECT_LE(hi, r.hi) << what;
        else
          EXPECT_LT(hi, r.hi) << what;
        // Not stuck: values vary over the picture.
        EXPECT_GT(hi - lo, scale < 0.1f ? 0.01f : 0.3f) << what;
      }
    }
  }
}

// At lattice points value noise must equal the point's hash. Halfway along x it must equal the
// mean of two hashes, and at a cell centre the mean of four. These hold for any blend weight that
// is 0 at lattice points and 0.5 halfway.
TEST_F(ShaderLibrary, ValueNoiseBlendsLatticeHashes) {
  Check({
      {"vec4(vnoise(A.xy) - hash21(A.xy))", {3, -7, 0, 0}, {}, All(0)},
      {"vec4(vnoise(A.xy) - hash21(A.xy))", {-120, 45, 0, 0}, {}, All(0)},
      {"vec4(vnoise(A.xy + vec2(0.5, 0.0)) - 0.5 * (hash21(A.xy) + hash21(A.xy + vec2(1.0, 0.0))))",
       {11, 2, 0, 0},
       {},
       All(0)},
      {"vec4(vnoise(A.xy + 0.5) - 0.25 * (hash21(A.xy) + hash21(A.xy + vec2(1.0, 0.0)) + "
       "hash21(A.xy + vec2(0.0, 1.0)) + hash21(A.xy + 1.0)))",
       {-5, 8, 0, 0},
       {},
       All(0)},
  });
}

TEST_F(ShaderLibrary, AccessorsClampPositionsAndSpaces) {
  // Distinct texels, so a read past the edge shows which texel it repeats.
  std::vector<float> mask(4 * 4 * 4);
  std::vector<float> motion(4 * 4 * 4);
  // The periods 13 and 7 do not divide the 16 floats of a row, so neighbouring rows and channels
  // differ, and a clamped read shows which texel it came from.
  for (size_t i = 0; i < mask.size(); ++i) {
    mask[i] = static_cast<float>(i % 13) / 13.0f;
    motion[i] = static_cast<float>(i % 7) / 7.0f;
  }
  // A single texel, so bodyVel and inertiaD return it wherever they read, even at (-3, 5).
  const std::vector<float> phys = {0.1f, -0.2f, 0.03f, 0.04f};
  gpu().SetTexture("maskField", 4, 4, mask);
  gpu().SetTexture("motionField", 4, 4, motion);
  gpu().SetTexture("physField", 1, 1, phys);
  // 200 x 100 gives ASPECT() = 2 and PX() = 1 / 100 = 0.01. toP(0.25, 0.75) = (0.5, 0.75), and
  // toUV undoes it, e.g. (1.5, 0.2) becomes (0.75, 0.2).
  gpu().Set("resolution", 200, 100);
  // With Inertia 1.5, bodyVelP is (0.1 * 2 * 1.6, -0.2 * 1.6) = (0.32, -0.32), and inertiaP is
  // (0.03 * 2 * 1.5, 0.04 * 1.5) = (0.09, 0.06).
  gpu().Set("Inertia", 1.5f);
  // The references clamp the position to the unit square before the filtered read, as the
  // accessors are expected to.
  auto field = [&](float u, float v) {
    return SampleLinear(mask, 4, 4, std::clamp(u, 0.0f, 1.0f), std::clamp(v, 0.0f, 1.0f));
  };
  auto motionAt = [&](float u, float v) {
    return SampleLinear(motion, 4, 4, std::clamp(u, 0.0f, 1.0f), std::clamp(v, 0.0f, 1.0f));
  };
  // rot2(pi/2) maps (1, 0) to (0, 1) and (0, 1) to (-1, 0). luma(1, 0.5, 0.25) = 0.299 + 0.2935 +
  // 0.0285 = 0.621.
  Check({
      {"field(A.xy)", {-0.3f, 0.5f, 0, 0}, {}, field(0, 0.5f)},
      {"field(A.xy)", {1.4f, 1.2f, 0, 0}, {}, field(1, 1)},
      {"field(A.xy)", {0.3f, 0.6f, 0, 0}, {}, field(0.3f, 0.6f)},
      {"motionAt(A.xy)", {0.7f, -2, 0, 0}, {}, motionAt(0.7f, 0)},
      {"vec4(bodyVel(A.xy), inertiaD(A.xy))", {-3, 5, 0, 0}, {}, {0.1f, -0.2f, 0.03f, 0.04f}},
      // Aspect space: x scaled by width / height (2 here), velocity also by 1.6, spring by Inertia.
      {"vec4(bodyVelP(A.xy), inertiaP(A.xy))", {0.5f, 0.5f, 0, 0}, {}, {0.32f, -0.32f, 0.09f, 0.06f}},
      {"vec4(ASPECT(), PX(), toP(A.xy))", {0.25f, 0.75f, 0, 0}, {}, {2, 0.01f, 0.5f, 0.75f}},
      {"vec4(toUV(A.xy), toUV(toP(A.zw)))", {1.5f, 0.2f, 0.3f, 0.9f}, {}, {0.75f, 0.2f, 0.3f, 0.9f}},
      // Anticlockwise with y up.
      {"vec4(rot2(A.x) * vec2(1.0, 0.0), rot2(A.x) * vec2(0.0, 1.0))", {kPi / 2, 0, 0, 0}, {}, {0, 1, -1, 0}},
      {"vec4(luma(A.rgb), PI, TAU, 0.0)", {1, 0.5f, 0.25f, 0}, {}, {0.621f, 3.14159265f, 6.2831853f, 0}},
  });
}

TEST_F(ShaderLibrary, InputReadsHonourMaxUvAndAlpha) {
  // Only the lower-left 4x3 texels hold the picture; the rest is opaque white padding, which
  // must never blend in: reads stay half a texel inside the picture.
  const int w = 8;
  const int h = 4;
  // Every texel starts as opaque white (all 1.0); only the 4x3 picture block is overwritten below.
  std::vector<float> input(static_cast<size_t>(w * h * 4), 1.0f);
  // The per-column alphas put one texel on each side of the unpremultiply threshold: 2e-4 in
  // column 2 and 1e-4 in column 3.
  const float alphas[4] = {1.0f, 0.5f, 2e-4f, 1e-4f};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const float a = alphas[x];
      // Premultiplied texel: the straight colour (0.5, 0.25 * y, 1) times alpha.
      float* t = &input[static_cast<size_t>((y * w + x) * 4)];
      t[0] = 0.5f * a;
      t[1] = 0.25f * a * static_cast<float>(y);
      t[2] = a;
      t[3] = a;
    }
  gpu().SetTexture("inputTexture", w, h, input);
  // maxUV = (4/8, 3/4): the share of the 8x4 texture that the 4x3 picture covers.
  gpu().Set("maxUV", 0.5f, 0.75f);
  auto srcPM = [&](float u, float v) {
    // Half-texel insets: iu = 1/16 and iv = 1/8, so u is kept in [0.0625, 0.4375] and v in [0.125,
    // 0.625]. These are the centres of the outermost picture texels, so no white padding is
    // filtered in.
    const float iu = 0.5f / w, iv = 0.5f / h;
    return SampleLinear(input, w, h, std::clamp(std::clamp(u, 0.0f, 1.0f) * 0.5f, iu, 0.5f - iu),
                        std::clamp(std::clamp(v, 0.0f, 1.0f) * 0.75f, iv, 0.75f - iv));
  };
  // Positions above 1 clamp to (0.4375, 0.625), exactly the centre of texel (3, 2), so the read
  // equals that texel with no blending.
  const float* corner = &input[static_cast<size_t>((2 * w + 3) * 4)];  // the top-right picture texel
  // srcRGB at u 0.625 scales to 0.3125, which is the centre of column 2 (alpha 2e-4). v 0.5 scales
  // to 0.375, the centre of row 1, giving (0.5, 0.25, 1) after unpremultiplying. u 0.875 hits
  // column 3 (alpha 1e-4), which gives black.
  Check({
      {"srcPM(A.xy)", {0.125f, 0.5f, 0, 0}, {}, srcPM(0.125f, 0.5f)},
      {"srcPM(A.xy)", {0.6f, 0.3f, 0, 0}, {}, srcPM(0.6f, 0.3f)},
      {"srcPM(A.xy)", {1.3f, 1.1f, 0, 0}, {}, {corner[0], corner[1], corner[2], corner[3]}},
      {"srcPM(A.xy)", {0.99f, 0.5f, 0, 0}, {}, srcPM(0.99f, 0.5f)},
      {"srcPM(A.xy)", {-0.5f, 0.5f, 0, 0}, {}, srcPM(0, 0.5f)},
      // Straight colour: alpha 2e-4 still unpremultiplies, 1e-4 gives black.
      {"vec4(srcRGB(A.xy), 0.0)", {0.625f, 0.5f, 0, 0}, {}, {0.5f, 0.25f, 1, 0}},
      {"vec4(srcRGB(A.xy), 0.0)", {0.875f, 0.5f, 0, 0}, {}, All(0)},
  });
}

TEST_F(ShaderLibrary, CompositingAndColourHelpers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // hudOver over a straight colour 0.2/0.4/0.6 at alpha 0.5, overlay 0.1 grey at 0.5.
  const float na = 0.5f + 0.5f * 0.5f;
  // Straight result per channel: premultiplied overlay 0.1 plus the base premultiplied and
  // attenuated (col * 0.5 * 0.5), divided by 0.75. For example, col 0.2 gives 0.15 / 0.75 = 0.2.
  auto hud = [&](float col) { return (0.1f + col * 0.5f * 0.5f) / na; };
  // safePM clamps rgb to [0, alpha] and alpha to [0, 1], and zeroes NaN or infinite input. over is
  // A + B * (1 - A.a), e.g. (0.2 + 0.2, 0.1 + 0.2, 0.2, 0.5 + 0.4). grad4 has stops at 0, 1/3, 2/3
  // and 1, clamped outside. The prelude wraps hudOver, which writes back into c and a, so one case
  // can return its result.
  Check(
      {
          {"safePM(A)", {0.8f, 0.2f, 0.2f, 0.5f}, {}, {0.5f, 0.2f, 0.2f, 0.5f}},
          {"safePM(A)", {2, -1, 0.5f, 1.5f}, {}, {1, 0, 0.5f, 1}},
          {"safePM(A)", {nan, 0.2f, 0.2f, 1}, {}, All(0)},
          {"safePM(A)", {0.2f, 0.2f, 0.2f, inf}, {}, All(0)},
          {"safePM(vec4(0.3, A.x / A.y, 0.3, 1.0))", {0, 0, 0, 0}, {}, All(0)},
          {"over(A, B)", {0.2f, 0.3f, 0.4f, 1}, {0.9f, 0.1f, 0.5f, 0.7f}, {0.2f, 0.3f, 0.4f, 1}},
          {"over(A, B)", {0, 0, 0, 0}, {0.9f, 0.1f, 0.5f, 0.7f}, {0.9f, 0.1f, 0.5f, 0.7f}},
          {"over(A, B)", {0.2f, 0.1f, 0, 0.5f}, {0.4f, 0.4f, 0.4f, 0.8f}, {0.4f, 0.3f, 0.2f, 0.9f}},
          {"hud(A.rgb, A.a, B)", {0.2f, 0.4f, 0.6f, 0.7f}, {0, 0, 0, 0}, {0.2f, 0.4f, 0.6f, 0.7f}},
          {"hud(A.rgb, A.a, B)", {0.2f, 0.4f, 0.6f, 0}, {0.3f, 0.2f, 0.1f, 0.5f}, {0.6f, 0.4f, 0.2f, 0.5f}},
          {"hud(A.rgb, A.a, B)", {0.2f, 0.4f, 0.6f, 0.5f}, {0.1f, 0.1f, 0.1f, 0.5f}, {hud(0.2f), hud(0.4f), hud(0.6f), na}},
          {"vec4(grad4(A.x, vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1)), 0.0)", {-0.5f}, {}, {1, 0, 0, 0}},
          {"vec4(grad4(A.x, vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1)), 0.0)", {1.0f / 3}, {}, {0, 1, 0, 0}},
          {"vec4(grad4(A.x, vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1)), 0.0)", {0.5f}, {}, {0, 0.5f, 0.5f, 0}},
          {"vec4(grad4(A.x, vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1)), 0.0)", {2.0f / 3}, {}, {0, 0, 1, 0}},
          {"vec4(grad4(A.x, vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1)), 0.0)", {7}, {}, {1, 1, 1, 0}},
          {"vec4(hex(int(A.x)), 0.0)", {16777215}, {}, {1, 1, 1, 0}},
          {"vec4(hex(int(A.x)), 0.0)", {0}, {}, All(0)},
          {"vec4(hex(int(A.x)), 0.0)", {16744448}, {}, {1, 128.0f / 255, 0, 0}},  // 0xFF8000
          {"outPM(A.rgb, A.a)", {1.5f, 0.5f, -0.2f, 0.5f}, {}, {0.5f, 0.25f, 0, 0.5f}},
          {"outPM(A.rgb, A.a)", {0.3f, 0.6f, 0.9f, 2}, {}, {0.3f, 0.6f, 0.9f, 1}},
          {"outPM(A.rgb, A.a)", {0.3f, 0.6f, 0.9f, -1}, {}, All(0)},
      },
      "vec4 hud(vec3 c, float a, vec4 o) {\n  hudOver(c, a, o);\n  return vec4(c, a);\n}\n");
}

TEST_F(ShaderLibrary, FieldGradientIsPerImageUnit) {
  // A field linear in position: its gradient is the slope, whatever the texel size.
  const int w = 32;
  const int h = 16;
  std::vector<float> f(static_cast<size_t>(w * h * 4));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Values are defined at texel centres, so bilinear filtering reproduces the linear field
      // exactly anywhere inside.
      const float u = (static_cast<float>(x) + 0.5f) / w;
      const float v = (static_cast<float>(y) + 0.5f) / h;
      float* t = &f[static_cast<size_t>((y * w + x) * 4)];
      t[0] = 0.25f * u;
      t[1] = 0.5f * v;
      t[2] = 0.1f + 0.3f * u + 0.2f * v;
      t[3] = 0.6f - 0.4f * u;
    }
  gpu().SetTexture("maskField", w, h, f);
  // One texel per step; the expected gradient is in image units, e.g. channel 2 = 0.1 + 0.3u +
  // 0.2v gives (0.3, 0.2), and channel 3 gives (-0.4, 0). The 2e-4 tolerance allows for
  // finite-difference rounding.
  gpu().Set("fieldTexel", 1.0f / w, 1.0f / h);
  Check({
      {"vec4(fieldGrad(A.xy, 0), fieldGrad(A.xy, 1))", {0.5f, 0.5f, 0, 0}, {}, {0.25f, 0, 0, 0.5f}, 2e-4f},
      {"vec4(fieldGrad(A.xy, 2), fieldGrad(A.xy, 3))", {0.3f, 0.6f, 0, 0}, {}, {0.3f, 0.2f, -0.4f, 0}, 2e-4f},
  });
}

TEST_F(ShaderLibrary, MaskAtFollowsScopeAndSourceRounding) {
  // Premultiplied RGBA8 texels: transparent, opaque greys of luma 0.46 and 0.54, a half-alpha grey,
  // and a transparent texel with colour that must never key in.
  const std::vector<uint8_t> input = {0, 0, 0, 0, 117, 117, 117, 255, 138, 138, 138, 255, 77, 77, 77, 128, 200, 200, 200, 0};
  // Straight luma per texel: 117/255 ≈ 0.4588, just below the edge 0.46, so 0. 138/255 ≈ 0.5412,
  // above 0.54, so 1. 77/128 ≈ 0.60, so 1. Texel 4 has alpha 0, so 0.
  const int n = 5;
  gpu().SetTexture8("inputTexture", n, 1, input);
  gpu().Set("Luma_Key", 0.5f);
  auto cpuMask = [&](int texel, float scope, float source) {
    const float a = input[static_cast<size_t>(texel * 4 + 3)] / 255.0f;
    const float g = input[static_cast<size_t>(texel * 4)] / 255.0f;
    // With Scope below 0.5 the mask is 1 everywhere, whatever the source.
    if (scope < 0.5f) return 1.0f;
    // Rounds Mask_Source: 0 and 0.49 give 0 (alpha), 0.5 and 1 give 1 (luma key), and 2 gives 2
    // (full). 0.49 and 0.5 straddle the rounding.
    const int m = static_cast<int>(source + 0.5f);
    if (m == 1) return a > 1e-4f ? SmoothStep(0.46f, 0.54f, g / a) : 0.0f;
    if (m == 2) return 1.0f;
    return a;
  };
  std::vector<Case> cases;
  // Texel centres (t + 0.5) / 5, so each case reads one texel unblended.
  for (int t = 0; t < n; ++t) cases.push_back({"vec4(maskAt(A.xy))", {(static_cast<float>(t) + 0.5f) / n, 0.5f}, {}});
  for (float scope : {0.0f, 1.0f}) {
    for (float source : {0.0f, 0.49f, 0.5f, 1.0f, 2.0f}) {
      // Only uniforms change between passes; the case list and its main code stay the same, so the
      // harness can reuse its cached build.
      gpu().Set("Scope", scope);
      gpu().Set("Mask_Source", source);
      const std::vector<Vec4> got = gpu().Eval(cases);
      ASSERT_EQ(got.size(), cases.size()) << gpu().Error();
      for (int t = 0; t < n; ++t)
        ExpectNear(got[static_cast<size_t>(t)], All(cpuMask(t, scope, source)), 1e-5f,
                   "texel " + std::to_string(t) + ", Scope " + std::to_string(scope) + ", Mask_Source " +
                       std::to_string(source));
    }
  }
}

// vol3D on the CPU, field read through SampleLinear.
Vec4 Vol3D(const std::vector<float>& f, int w, int h, Vec4 col, float u, float v, float amt) {
  // At or below 0.001 the colour is returned untouched, which the "amount 0.001" setup relies on.
  if (amt <= 0.001f) return col;
  auto F = [&](float du, float dv) {
    return SampleLinear(f, w, h, std::clamp(u + du, 0.0f, 1.0f), std::clamp(v + dv, 0.0f, 1.0f));
  };
  // Central differences span two texels each side, e.g. 2 / 32 = 0.0625 in u for a 32-wide field.
  const float ex = 2.0f / static_cast<float>(w);
  const float ey = 2.0f / static_cast<float>(h);
  const Vec4 c = F(0, 0), x1 = F(ex, 0), x0 = F(-ex, 0), y1 = F(0, ey), y0 = F(0, -ey);
  auto H = [](const Vec4& s) { return 0.65f * s[2] + 0.35f * s[1]; };
  // The red channel acts as a hard mask at 0.2; only inside it does the alpha relief add slope.
  const float mask = c[0] >= 0.2f ? 1.0f : 0.0f;
  const float sx = (H(x1) - H(x0)) * 7 + (x1[0] - x0[0]) * 1.2f + (x1[3] - x0[3]) * mask * 1.8f;
  const float sy = (H(y1) - H(y0)) * 7 + (y1[0] - y0[0]) * 1.2f + (y1[3] - y0[3]) * mask * 1.8f;
  // The normal is (-sx, -sy, 1) normalised, so a flat field gives N = (0, 0, 1).
  const float nl = std::sqrt(sx * sx + sy * sy + 1);
  const float N[3] = {-sx / nl, -sy / nl, 1 / nl};
  const float ll = std::sqrt(0.45f * 0.45f + 0.55f * 0.55f + 0.7f * 0.7f);
  const float L[3] = {-0.45f / ll, 0.55f / ll, 0.7f / ll};
  const float hl = std::sqrt(L[0] * L[0] + L[1] * L[1] + (L[2] + 1) * (L[2] + 1));
  const float Hv[3] = {L[0] / hl, L[1] / hl, (L[2] + 1) / hl};
  const float nd = N[0] * L[0] + N[1] * L[1] + N[2] * L[2];
  const float nh = N[0] * Hv[0] + N[1] * Hv[1] + N[2] * Hv[2];
  // Normalised so a flat normal gives nd = L[2] and thus dif = 1.
  const float dif = (0.3f + std::clamp(nd, 0.0f, 1.0f)) / (0.3f + L[2]);
  // For a flat normal, 1 - N.z is 0, lifted to 1e-30, and the power underflows to 0, so there is
  // no rim.
  const float rim = std::pow(std::max(1 - std::clamp(N[2], 0.0f, 1.0f), 1e-30f), 1.6f);
  // The specular term of a flat normal (nh = Hv.z) is subtracted, so flat areas get no highlight.
  const float spc = std::max(std::pow(std::clamp(nh, 0.0f, 1.0f), 40.0f) - std::pow(Hv[2], 40.0f), 0.0f);
  // With b = 0.65 at or above 0.6, ao is 1. The flat setup therefore gives lit = col, and its
  // output equals its input for any amount.
  const float ao = 0.55f + 0.45f * SmoothStep(0, 0.6f, c[2]);
  // The faint setup has r + 0.5g = 0.02, exactly the lower edge, so k = 0 and the colour is kept
  // despite its slopes.
  const float k = amt * SmoothStep(0.02f, 0.25f, c[0] + c[1] * 0.5f);
  Vec4 out = col;
  for (size_t i = 0; i < 3; ++i) {
    const float lit = col[i] * dif * ao + (col[i] * 0.6f + 0.4f) * rim * 0.7f + spc * 0.55f;
    // Blends from the input colour toward the lit colour by k, per RGB channel; alpha passes
    // through.
    out[i] = col[i] + (lit - col[i]) * k;
  }
  return out;
}

// A rounded body: a dome in b and g, a crisp mask r, luma relief in a.
std::vector<float> DomeField(int w, int h) {
  std::vector<float> f(static_cast<size_t>(w * h * 4));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Centred at (0.5, 0.45) in texture space, with d an elliptical distance (u weighted by 4, v
      // by 2.5).
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w) - 0.5f;
      const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h) - 0.45f;
      const float d = std::sqrt(u * u * 4 + v * v * 2.5f);
      float* t = &f[static_cast<size_t>((y * w + x) * 4)];
      // r is 1 for d ≤ 0.375 and 0 for d ≥ 0.5: a steep edge crossing the 0.2 mask threshold.
      t[0] = std::clamp((0.5f - d) * 8, 0.0f, 1.0f);
      t[1] = std::clamp(1.1f - d * 1.6f, 0.0f, 1.0f);
      t[2] = std::clamp(1.0f - d * 1.2f, 0.0f, 1.0f);
      t[3] = 0.3f + 0.2f * std::sin(u * 20) * std::cos(v * 14);
    }
  return f;
}

TEST_F(ShaderLibrary, VolumeKeepsFlatAndUnmaskedColour) {
  const int w = 32;
  const int h = 24;
  const std::vector<float> dome = DomeField(w, h);
  std::vector<float> flat(static_cast<size_t>(w * h * 4));
  std::vector<float> faint = dome;
  for (size_t i = 0; i < flat.size(); i += 4) {
    flat[i] = 0.9f;
    flat[i + 1] = 0.8f;
    flat[i + 2] = 0.65f;
    flat[i + 3] = 0.4f;
    faint[i] = 0.01f;  // r + 0.5 g = 0.02: below the mask threshold, slopes everywhere else
    faint[i + 1] = 0.02f;
  }
  struct Setup {
    const char* name;
    const std::vector<float>* field;
    float amt;
  };
  const Setup setups[] = {
      {"flat field, amount 1", &flat, 1.0f},
      {"flat field, amount 0.4", &flat, 0.4f},
      {"unmasked slopes", &faint, 1.0f},
      {"dome, amount 0.001", &dome, 0.001f},
      {"dome, amount 1", &dome, 1.0f},
      {"dome, amount 0.5", &dome, 0.5f},
  };
  const Vec4 cols[] = {{0.8f, 0.5f, 0.2f, 0}, {0.1f, 0.9f, 0.6f, 0}, {1, 1, 1, 0}};
  // Only x and y are given; B.xy carries the texture coordinate, and the rest is zero.
  const Vec4 spots[] = {{0.5f, 0.45f}, {0.33f, 0.6f}, {0.62f, 0.3f}, {0.45f, 0.8f}};
  gpu().Set("fieldTexel", 1.0f / w, 1.0f / h);
  for (const Setup& s : setups) {
    // Each setup reloads maskField before its evaluation, so the CPU reference and the GPU read
    // the same field.
    gpu().SetTexture("maskField", w, h, *s.field);
    gpu().Set("amt", s.amt);
    std::vector<Case> cases;
    std::vector<Vec4> want;
    for (const Vec4& c : cols)
      for (const Vec4& p : spots) {
        cases.push_back({"vec4(vol3D(A.rgb, B.xy, amt), 0.0)", c, p});
        want.push_back(Vol3D(*s.field, w, h, c, p[0], p[1], s.amt));
      }
    // The prelude declares amt as a uniform, so the value set above reaches vol3D.
    const std::vector<Vec4> got = gpu().Eval(cases, "uniform float amt;\n");
    ASSERT_EQ(got.size(), cases.size()) << gpu().Error();
    for (size_t i = 0; i < got.size(); ++i)
      ExpectNear(got[i], want[i], 1e-5f,
                 std::string(s.name) + ", case " + std::to_string(i));
  }
}

// The scene of the Studio 3D tests: the dome field, a moving body and one input colour.
void LoadDomeScene(ShaderHarness& gpu) {
  const int w = 32;
  const int h = 24;
  gpu.SetTexture("maskField", w, h, DomeField(w, h));
  gpu.SetTexture("physField", 1, 1, {0.3f, -0.2f, 0.01f, 0.02f});
  // One RGBA8 input texel, so every input read gives the same colour.
  gpu.SetTexture8("inputTexture", 1, 1, {90, 60, 30, 200});
  gpu.Set("fieldTexel", 1.0f / w, 1.0f / h);
}

TEST_F(ShaderLibrary, StudioThreeDAtZeroAmountsChangesNothing) {
  LoadDomeScene(gpu());
  Check({
      {"make3DPM(A, B.xy, 0.0, 0.0, 0.0)", {0.4f, 0.2f, 0.1f, 0.5f}, {0.5f, 0.45f}, {0.4f, 0.2f, 0.1f, 0.5f}},
      {"make3DPM(A, B.xy, 0.0, 0.0, 0.0)", {0.9f, 0.9f, 0.9f, 1}, {0.3f, 0.6f}, {0.9f, 0.9f, 0.9f, 1}},
      {"make3DPM(A, B.xy, 0.0, 0.0, 0.0)", {0.01f, 0, 0.02f, 0.03f}, {0.62f, 0.2f}, {0.01f, 0, 0.02f, 0.03f}},
      {"make3DPM(A, B.xy, 0.0, 0.0, 0.0)", All(0), {0.5f, 0.45f}, All(0)},
      // Below the unpremultiply threshold the colour is taken as black.
      {"make3DPM(A, B.xy, 0.0, 0.0, 0.0)", {0.3f, 0.2f, 0.1f, 5e-5f}, {0.5f, 0.45f}, {0, 0, 0, 5e-5f}},
      {"vol3DPM(A, B.xy, 0.0)", {0.4f, 0.2f, 0.1f, 0.5f}, {0.5f, 0.45f}, {0.4f, 0.2f, 0.1f, 0.5f}},
  });
}

TEST_F(ShaderLibrary, StudioThreeDOfATransparentPixelSkipsOnlyTheLight) {
  // The lighting is skipped where the effect is transparent; the result must be the one the
  // lighting gives there, to the bit: the same function with the lighting always run.
  std::string whole = glsl::kStudio3D;
  // Copies make3DPM's definition out of the library text. It ends at the first line holding only
  // "}", and the + 3 keeps that brace and its newline.
  const size_t from = whole.find("vec4 make3DPM(");
  ASSERT_NE(from, std::string::npos);
  whole = whole.substr(from, whole.find("\n}\n", from) + 3 - from);
  const std::string name = "vec4 make3DPM(", gate = "if (fx.a > 0.0) {";
  ASSERT_NE(whole.find(gate), std::string::npos);
  // The copy lights every pixel, including transparent ones.
  whole.replace(whole.find(gate), gate.size(), "if (true) {");
  // Renamed so the copy and the library's own make3DPM can sit in one program.
  whole.replace(0, name.size(), "vec4 make3DPMWhole(");
  LoadDomeScene(gpu());
  std::vector<Case> cases;
  // A fully transparent and a partly opaque input at four positions, one near the field's corner.
  for (const Vec4& fx : {All(0), Vec4{0.2f, 0.1f, 0.05f, 0.4f}})
    for (const Vec4& at : {Vec4{0.5f, 0.45f}, Vec4{0.3f, 0.6f}, Vec4{0.62f, 0.2f}, Vec4{0.05f, 0.95f}}) {
      // Each pair sits at adjacent indices, so i and i + 1 are compared below.
      cases.push_back({"make3DPM(A, B.xy, 0.9, 0.6, 0.7)", fx, at});
      cases.push_back({"make3DPMWhole(A, B.xy, 0.9, 0.6, 0.7)", fx, at});
    }
  const std::vector<Vec4> got = gpu().Eval(cases, whole);
  ASSERT_EQ(got.size(), cases.size()) << gpu().Error();
  for (size_t i = 0; i < got.size(); i += 2)
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(got[i][c], got[i + 1][c]) << "case " << i / 2 << ", channel " << c;
}

TEST_F(ShaderLibrary, RimTubeOnlyWithWidthAndNearItsLine) {
  // b constant at the tube's centre line (0.5 + 0.35 * 0.2 = 0.57), or far from it.
  const float centre = 0.5f + 0.35f * 0.2f;
  gpu().Set("fieldTexel", 1.0f / 8, 1.0f / 8);
  const char* tube = "rimTube3(B.xy, A.x, vec3(0.0), vec3(0.0), vec3(0.0), 0.9, 0.35, 0.55)";
  for (float b : {centre, 0.0f}) {
    // A single texel, so every read of the field returns b.
    gpu().SetTexture("maskField", 1, 1, {0.5f, 0.5f, b, 0.5f});
    const float onLine = b == centre ? 1.0f : 0.0f;
    // All three colour arguments are black, so only alpha shows the tube. Width 0 and 0.001 give
    // nothing, while widths 0.6 and 1 give alpha 1 only on the line.
    Check({
        {tube, {0.0f}, {0.5f, 0.5f}, All(0)},
        {tube, {0.001f}, {0.3f, 0.7f}, All(0)},
        {tube, {0.6f}, {0.5f, 0.5f}, {0, 0, 0, onLine}},
        {tube, {1.0f}, {0.2f, 0.9f}, {0, 0, 0, onLine}},
    });
  }
}

}  // namespace
}  // namespace shadertest
