// The AMD GPU families the frames are priced on: what RADV is told to pretend to be, and the
// figures of a card of that family the frame model divides by.
#pragma once

namespace gpucost {

struct Family {
  const char* name;     // RADV_FORCE_FAMILY
  const char* label;
  double simds;         // SIMDs of the chip
  double ghz;           // shader clock
  double gbPerSecond;   // memory bandwidth
};

// navi21: a Radeon RX 6800 XT class card (80 compute units of two SIMDs). polaris10: a Radeon
// RX 580 class card (36 compute units of four SIMDs).
inline constexpr Family kFamilies[] = {
    {"navi21", "navi21 (RX 6800 XT class: 160 SIMDs, 2.0 GHz, 512 GB/s)", 160, 2.0, 512},
    {"polaris10", "polaris10 (RX 580 class: 144 SIMDs, 1.34 GHz, 256 GB/s)", 144, 1.34, 256}};

}  // namespace gpucost
