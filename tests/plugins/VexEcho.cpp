// The example plug-in as a host sees it: no Studio 3D stage.
#include "plugin_expected.h"

// Built on the first call as a function-local static and returned by reference, so every test
// reads one table.
const vextest::Expected& vextest::ThisPlugin() {
  // Echoes comes first, at index 0: a 1.x host reads its default 3 in 1 ... 5 as (3 - 1) / (5 - 1)
  // = 0.5. The framework rows add the motion rows and no Studio_3D.
  static const Expected expected = {"ZKEC",
                                    "Vex Echo",
                                    Table(
                                        {
                                            {"Echoes", "Echoes", 3, 1, 5, {}},
                                            {"Spacing", "Spacing", 0.08f, 0, 0.3f, {}},
                                            {"Swing", "Swing", 1, 0, 2, {}},
                                            {"Hue", "Hue", 0.55f, 0, 1, {}},
                                            {"Opacity", "Opacity", 0.8f, 0, 1, {}},
                                            {"Fade", "Fade", 0.7f, 0.2f, 1, {}},
                                        },
                                        true, false),
                                    {"Echoes"},
                                    {"Echoes", "Fade"}};
  return expected;
}
