// The framework set-up: which parameters it declares, their defaults and display names, and
// the switches it records. No GL needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/kemo_sunwraith.h"
#include "framework/fx_base.h"

namespace {

// Inputs for one TestEffect. The own names are added as parameters before FrameworkSetup runs, and
// the other fields go straight to it; the defaults give the full framework list.
struct Args {
  std::vector<std::string> own;  // the effect's own ranged parameters
  const char* text = "void main() {}";
  int make3D = 1;
  int autoMaterial = 7;
  int maskDefault = 0;
};

class TestEffect : public FXBase {
 public:
  // The effect's own parameters come first, so the framework's follow them in host order.
  explicit TestEffect(const Args& a) {
    for (const auto& name : a.own) AddParam(ffglqs::ParamRange::Create(name, 0.5f, {0, 1}));
    FrameworkSetup(a.text, a.make3D, a.autoMaterial, a.maskDefault);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (size_t i = 0; i < GetNumParams(); ++i) names.push_back(GetParam(i)->GetName());
    return names;
  }
  std::string Code() const { return FragmentSource(); }
};

// The fifteen framework names in declaration order for an effect with no parameters of its own and
// make3D 1; index 4 is Studio_3D.
const std::vector<std::string> kAllFramework = {
    "Motion_Mode", "Motion", "Motion_Sens", "Motion_Decay", "Studio_3D",   "Debris",   "Collide",     "Ground",
    "Material",    "Edge_Smooth", "Inertia", "Scope",       "Mask_Source", "Luma_Key", "Render_Scale"};

TEST(FrameworkSetup, DeclaresItsParametersAfterTheEffects) {
  EXPECT_EQ(TestEffect(Args{}).Names(), kAllFramework);

  Args noMake3D;
  noMake3D.make3D = 0;
  std::vector<std::string> without3D = kAllFramework;
  // Studio_3D is the only name that make3D 0 drops.
  without3D.erase(without3D.begin() + 4);
  EXPECT_EQ(TestEffect(noMake3D).Names(), without3D);

  Args ownMotion;
  ownMotion.own = {"Motion_Sens"};
  TestEffect motion(ownMotion);
  std::vector<std::string> expected = {"Motion_Sens"};
  // With its own Motion_Sens, the effect loses the first four framework names, motion is off and
  // FX_MOTION_REVEAL is defined as 0.
  expected.insert(expected.end(), kAllFramework.begin() + 4, kAllFramework.end());
  EXPECT_EQ(motion.Names(), expected);
  EXPECT_FALSE(motion.MotionEnabled());
  EXPECT_FALSE(motion.MotionReveal());
  EXPECT_NE(motion.Code().find("#define FX_MOTION_REVEAL 0\n"), std::string::npos);

  Args otherCase;
  otherCase.own = {"motion_sens"};
  TestEffect lower(otherCase);
  // One own parameter plus all fifteen framework ones: a lowercase name does not match, so the
  // motion parameters and the motion switches stay.
  EXPECT_EQ(lower.GetNumParams(), 16u);
  EXPECT_TRUE(lower.MotionEnabled());
  EXPECT_TRUE(lower.MotionReveal());
}

TEST(FrameworkSetup, ClampsAutoMaterial) {
  // Pairs of given and stored values: anything below 0 is stored as 0 and anything above 9 as 9.
  const std::vector<std::pair<int, int>> cases = {{-3, 0}, {0, 0}, {7, 7}, {9, 9}, {12, 9}};
  for (const auto& [given, stored] : cases) {
    Args a;
    a.autoMaterial = given;
    EXPECT_EQ(TestEffect(a).AutoMaterial(), stored) << given;
  }
}

TEST(FrameworkSetup, MaskDefaultChoosesScopeAndSource) {
  struct Case {
    int maskDefault;
    float scope, source;
  };
  // 1 sets the Mask_Source default to 1 and 2 sets the Scope default to 0; other values, −5
  // included, behave like 0.
  for (const Case& c : {Case{0, 1, 0}, Case{1, 1, 1}, Case{2, 0, 0}, Case{-5, 1, 0}}) {
    Args a;
    a.maskDefault = c.maskDefault;
    TestEffect e(a);
    EXPECT_EQ(e.GetParam(std::string("Scope"))->GetDefault(), c.scope) << c.maskDefault;
    EXPECT_EQ(e.GetParam(std::string("Mask_Source"))->GetDefault(), c.source) << c.maskDefault;
  }
}

TEST(FrameworkSetup, DisplayNamesReplaceUnderscores) {
  Args a;
  a.own = {"Volume_3D", "Mix", "A__B_"};
  TestEffect e(a);
  EXPECT_EQ(e.GetParam(size_t{0})->GetDisplayName(), "Volume 3D");
  EXPECT_EQ(e.GetParam(size_t{0})->GetName(), "Volume_3D");
  EXPECT_EQ(e.GetParam(size_t{1})->GetDisplayName(), "Mix");
  // Each underscore becomes one space, doubled and trailing ones included.
  EXPECT_EQ(e.GetParam(size_t{2})->GetDisplayName(), "A  B ");
  EXPECT_EQ(e.GetParam(std::string("Render_Scale"))->GetDisplayName(), "Render Scale");
}

TEST(FrameworkSetup, GenericInertiaFollowsTheText) {
  struct Case {
    const char* text;
    bool generic;
  };
  // Generic inertia is expected to switch off for a lowercase "inertia" or a bodyVel call in the
  // text, and to stay on for "Inertia" with a capital letter.
  for (const Case& c : {Case{"void main() {}", true}, Case{"// inertia\nvoid main() {}", false},
                        Case{"void main() { vec2 v = bodyVel(uv); }", false}, Case{"// Inertia\n", true}}) {
    Args a;
    a.text = c.text;
    TestEffect e(a);
    EXPECT_EQ(e.GenericInertia(), c.generic) << c.text;
    EXPECT_NE(e.Code().find(c.generic ? "#define FX_GENERIC_INERTIA 1\n" : "#define FX_GENERIC_INERTIA 0\n"),
              std::string::npos);
  }
}

TEST(FrameworkSetup, NoParametersAtAll) {
  Args a;
  // An empty text still brings every framework parameter.
  a.text = "";
  EXPECT_EQ(TestEffect(a).Names(), kAllFramework);
}

TEST(Sunwraith, DefinesAndUniformsOfTheAssembledProgram) {
  Kemo_Sunwraith e;
  const std::string code = e.FragmentSource();
  // The three defines are expected together, in this order.
  const size_t defines = code.find("#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 1\n");
  ASSERT_NE(defines, std::string::npos);
  // One uniform per parameter, in host order, before the defines.
  size_t at = 0;
  for (size_t i = 0; i < e.GetNumParams(); ++i) {
    const std::string line = "uniform float " + e.GetParam(i)->GetName() + ";\n";
    const size_t found = code.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    EXPECT_LT(found, defines);
    at = found + line.size();
  }
  EXPECT_EQ(code.rfind("#version 410 core\n", 0), 0u);
  EXPECT_EQ(e.AutoMaterial(), 7);
}

}  // namespace
