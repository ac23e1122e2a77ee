// What a host should see of one plug-in library: its identity and parameter table. Each library
// the plug-in tests run on names its own in plugins/<target>.cpp; the framework's rows are shared.
#pragma once

#include <string>
#include <vector>

namespace vextest {

struct Row {
  const char* name;
  const char* display;
  float def, min, max;
  std::vector<const char*> elements;  // empty: a ranged parameter
};

struct Expected {
  std::string code;  // the 4-byte identifier
  std::string name;  // the name, without its zero padding
  std::vector<Row> rows;
  std::vector<const char*> counts;  // ranged parameters that set how many times a loop runs
  // Ranged parameters the effect draws at the nearest end of their range when sent a value
  // outside it; the others follow their formulas past the ends.
  std::vector<const char*> clamped;
};

const Expected& ThisPlugin();
// Every answer a 2.x host read of this plug-in before it served 1.x hosts, as plugin_abi_test.cpp
// writes them (VEX_RECORD_ANSWERS); plugins/<target>_ffgl2.cpp.
const std::vector<std::string>& Ffgl2Recorded();

// The framework's parameters after the effect's own: the motion rows when the effect has no
// Motion_Sens of its own, Studio_3D when it asked for the Studio 3D stage, mask default 0.
inline std::vector<Row> FrameworkRows(bool motion, bool studio3D) {
  std::vector<Row> rows;
  if (motion) {
    rows.push_back({"Motion_Mode", "Motion Mode", 0, 0, 1, {"No Motion", "Motion"}});
    rows.push_back({"Motion", "Motion", 1, 0, 1, {}});
    rows.push_back({"Motion_Sens", "Motion Sens", 0.6f, 0, 1, {}});
    rows.push_back({"Motion_Decay", "Motion Decay", 0.92f, 0, 0.99f, {}});
  }
  if (studio3D) rows.push_back({"Studio_3D", "Studio 3D", 0, 0, 1, {}});
  const std::vector<Row> always = {
      {"Debris", "Debris", 0.35f, 0, 1, {}},
      {"Collide", "Collide", 1, 0, 1, {}},
      {"Ground", "Ground", 1, 0, 1, {}},
      {"Material", "Material", 0, 0, 11,
       {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light", "Sparks",
        "Sand Dust", "Digital"}},
      {"Edge_Smooth", "Edge Smooth", 0.8f, 0, 1, {}},
      {"Inertia", "Inertia", 1, 0, 2, {}},
      {"Scope", "Scope", 1, 0, 1, {"Full Frame", "Person"}},
      {"Mask_Source", "Mask Source", 0, 0, 1, {"Alpha (VexAlpha)", "Luma Key"}},
      {"Luma_Key", "Luma Key", 0.12f, 0, 1, {}},
      {"Render_Scale", "Render Scale", 0, 0, 3, {"Auto", "Full", "75%", "50%"}},
  };
  rows.insert(rows.end(), always.begin(), always.end());
  return rows;
}

// The effect's rows followed by the framework's.
inline std::vector<Row> Table(std::vector<Row> own, bool motion, bool studio3D) {
  const std::vector<Row> framework = FrameworkRows(motion, studio3D);
  own.insert(own.end(), framework.begin(), framework.end());
  return own;
}

}  // namespace vextest
