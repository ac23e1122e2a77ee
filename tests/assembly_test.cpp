// Safe-math rewriting and assembly of an effect's fragment text.
#include <gtest/gtest.h>

#include <string>

#include "framework/assembly.h"
#include "framework_glsl.h"

namespace {

// One rewrite case: the text given to RewriteSafeMath and the exact text it must return; the
// expected text also serves as input for the check that a second rewrite changes nothing.
struct RewriteCase {
  const char* in;
  const char* out;
};

class Rewrite : public ::testing::TestWithParam<RewriteCase> {};

// Runs each case twice. The second run feeds the expected output back in, so an already rewritten
// name such as fxPow must not match again; the x before pow counts as a letter, as in the
// inversesqrt case.
TEST_P(Rewrite, RewritesOnlyCalls) {
  const RewriteCase& c = GetParam();
  EXPECT_EQ(fx::RewriteSafeMath(c.in), c.out);
  EXPECT_EQ(fx::RewriteSafeMath(c.out), c.out) << "a second rewrite must change nothing";
}

// The cases show the matching rule. A name is rewritten only when the character before it is no
// letter, digit, underscore or dot. After the name, only spaces or tabs may come before '('. A
// newline breaks the match. Text inside comments is rewritten too, and exp and mod are never
// touched.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rewrite,
    ::testing::Values(
        RewriteCase{"float a = pow(x, 2.0);", "float a = fxPow(x, 2.0);"},
        RewriteCase{"pow(x, y)", "fxPow(x, y)"},                        // at the very start
        RewriteCase{"a = sqrt \t (x);", "a = fxSqrt \t (x);"},          // blanks kept
        RewriteCase{"a = sqrt\n(x);", "a = sqrt\n(x);"},                // newline: not a call
        RewriteCase{"inversesqrt(x)", "inversesqrt(x)"},                // after a letter
        RewriteCase{"v.pow(x) _pow(x) 2pow(x)", "v.pow(x) _pow(x) 2pow(x)"},
        RewriteCase{"powder(x) pow2(x)", "powder(x) pow2(x)"},         // longer names
        RewriteCase{"log2(x) + log(x)", "fxLog2(x) + fxLog(x)"},
        RewriteCase{"// smoothstep(a, b, c)", "// fxSmoothstep(a, b, c)"},  // comments too
        RewriteCase{"x = y * pow", "x = y * pow"},                      // text ends at name
        RewriteCase{"atan(y, x); normalize(v); exp(x); mod(a, b);",
                    "fxAtan(y, x); fxNormalize(v); exp(x); mod(a, b);"},
        RewriteCase{"smoothstep(0.,1.,smoothstep(0.,1.,x))", "fxSmoothstep(0.,1.,fxSmoothstep(0.,1.,x))"},
        RewriteCase{"\xC3\xA9pow(x)", "\xC3\xA9" "fxPow(x)"}));  // bytes >= 0x80 are no letters

// The renaming of i_uv to fxUV is a plain substring replacement, as my_i_uvx shows, while only the
// first "void main()" becomes fxMainVex.
TEST(Assembly, RenamesEntryPointAndTextureCoordinate) {
  const std::string code = fx::AssembleMainCode(
      "vec2 my_i_uvx;\nvoid main() { fragColor = texture(inputTexture, i_uv); }\nvoid main() {}\n", {});
  EXPECT_NE(code.find("void fxMainVex() { fragColor = texture(inputTexture, fxUV); }"), std::string::npos);
  EXPECT_NE(code.find("vec2 my_fxUVx;"), std::string::npos) << "no word-boundary test";
  EXPECT_NE(code.find("}\nvoid main() {}\n"), std::string::npos) << "only the first main is renamed";
}

// The entry point is found only in the exact spelling "void main()". A space before the
// parentheses leaves the effect's own main as it is, and no fxMainVex is produced.
TEST(Assembly, KeepsAMainWrittenOtherwise) {
  const std::string code = fx::AssembleMainCode("void main () {}\n", {});
  EXPECT_EQ(code.find("void fxMainVex()"), std::string::npos);
  EXPECT_NE(code.find("void main () {}"), std::string::npos);
}

// Sets flags so that the #define values in the header read 1, 0 and 1 in the order genericInertia,
// make3D, motionReveal. That shows each flag lands in its own line.
TEST(Assembly, HeaderAndOrder) {
  fx::AssemblyFlags flags;
  flags.genericInertia = true;
  flags.make3D = false;
  flags.motionReveal = true;
  const std::string effect = "void main() { float q = pow(2.0, 3.0); }\n";
  const std::string code = fx::AssembleMainCode(effect, flags);
  const std::string header =
      "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 1\n"
      "#define FX_INERTIA_ROUTE 0\n#define FX_EFFECT_STAGE 1\n"
      "vec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\nuniform sampler2D inertiaField;\n"
      "uniform float fxInertiaPre;\n";
  // rfind(header, 0) looks only at position 0, so a result of 0 means the code starts with the
  // header, and npos means it does not.
  ASSERT_EQ(code.rfind(header, 0), 0u) << code.substr(0, 300);
  // Safe-math block unrewritten, then the rewritten common block, effect and wrapper main.
  const std::string rest = code.substr(header.size());
  // The safe-math block comes right after the header and is left as written. The rewrite is
  // applied only to what follows it.
  EXPECT_EQ(rest.rfind(glsl::kSafeMath, 0), 0u);
  const std::string body = rest.substr(std::string(glsl::kSafeMath).size());
  // The rest must be exactly the rewrite of the common block, the renamed effect and the wrapper
  // main, in that order. Any extra or reordered text makes this comparison fail.
  EXPECT_EQ(body, fx::RewriteSafeMath(fx::CommonBlock() + "void fxMainVex() { float q = pow(2.0, 3.0); }\n" +
                                      glsl::kWrapperMain));
  EXPECT_NE(body.find("fxPow(2.0, 3.0)"), std::string::npos);
}

// The output must end with the wrapper main, safe-math rewritten but with its own main not renamed
// to fxMainVex.
TEST(Assembly, WrapperMainIsNotRenamed) {
  const std::string code = fx::AssembleMainCode("void main() {}\n", {});
  const std::string wrapper = fx::RewriteSafeMath(glsl::kWrapperMain);
  EXPECT_EQ(code.substr(code.size() - wrapper.size()), wrapper);
}

}  // namespace
