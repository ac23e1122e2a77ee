// The aura plug-in as a host sees it.
#include "plugin_expected.h"

// Built once, on the first call, and shared by reference.
const vextest::Expected& vextest::ThisPlugin() {
  // The code ZK31 is what the 1.x time and pulse tests check before running, and those tests find
  // Jag, Streaks and Pulse here by name. The fourteen own rows come first, then the motion rows
  // and Studio_3D. Clones sits at index 0: its default 2 in 1 ... 4 reads as (2 - 1) / 3 ≈ 0.333
  // for a 1.x host, the value a remade instance returns after a resize. The empty last list means
  // every ranged parameter follows its formula past its ends.
  static const Expected expected = {"ZK31",
                                    "Vex Sunwraith",
                                    Table(
                                        {
                                            {"Clones", "Clones", 2, 1, 4, {}},
                                            {"Spread", "Spread", 0.3f, 0, 0.6f, {}},
                                            {"Scale", "Scale", 1.08f, 0.8f, 1.5f, {}},
                                            {"Jag", "Jag", 0.035f, 0, 0.1f, {}},
                                            {"Bands", "Bands", 38, 5, 120, {}},
                                            {"Jag_Speed", "Jag Speed", 8, 0, 30, {}},
                                            {"Clone_Fade", "Clone Fade", 0.8f, 0, 1, {}},
                                            {"Blur", "Blur", 11, 0, 20, {}},
                                            {"Glow", "Glow", 1, 0, 1.5f, {}},
                                            {"Streaks", "Streaks", 0.6f, 0, 1, {}},
                                            {"Warmth", "Warmth", 0.8f, 0, 1, {}},
                                            {"Pulse", "Pulse", 0.3f, 0, 1, {}},
                                            {"Volume_3D", "Volume 3D", 0, 0, 1, {}},
                                            {"Mix", "Mix", 1, 0, 1, {}},
                                        },
                                        true, true),
                                    {"Clones"},
                                    {}};
  return expected;
}
