// Debris materials: one constant record per kind of piece, and the rule that turns the
// "Material" option into a record.
#pragma once

#include <cstdint>

namespace fx {

// Each field is the uniform of the same name in the debris programs.
struct DebrisMaterial {
  float mG;         // gravity, heights/s^2; 0 <= mG < 0.5 makes pieces weightless (random small gravity)
  float mTau;       // drag time constant of a middle-sized piece, seconds
  float mInherit;   // share of the body's surface velocity a newborn piece takes
  float mPop;       // push out along the body's outward normal
  float mSpin;      // spin rate scale, rad/s
  float mFlutA;     // flutter amplitude
  float mFlutW;     // flutter frequency, rad/s of age
  float mStretch;   // stretch along the direction of travel per unit of speed
  float mExpand;    // growth over the life
  float mTwinkle;   // brightness flicker of glints and sparks
  float mAdditive;  // share of a puff's light added as glow
  float mLife;      // base life, seconds
  float mSizeMin;   // half widths, frame heights
  float mSizeMax;
  float mSpawn;     // birth-rate factor
  float mDrip;      // > 0: drips from the underside of a still body
  float mQuant;     // > 0.5: drawn snapped to a grid of its own size
  float mTurb;      // turbulent jitter
  int32_t mShape;   // shape kind 0 ... 8
  float mSizeBy;    // sign: toward mSizeMax (>= 0) or mSizeMin; magnitude: strength
  float mRest;      // restitution against body, floor and walls
  float mFric;      // friction against body and floor
  float mCollide;   // collision strength; 0 turns every collision off
};

constexpr int kMaterialCount = 10;

// Fragment, Solid, Leaf Paper, Water, Viscous, Gas Fire, Light, Sparks, Sand Dust, Digital.
extern const DebrisMaterial kDebrisMaterials[kMaterialCount];

// The "Material" option (0 None, 1 Auto, 2 ... the table in order) as a table index, or -1 for
// None. An index past the end of the list gives the last record.
int SelectMaterial(float materialParam, int autoMaterial);

}  // namespace fx
