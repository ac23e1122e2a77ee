// The body's motion on the field grid: velocity by optical flow on the mask field and a damped
// spring pushed by the body's acceleration (`physField`), and for large renders the low-pass of
// the spring's displacement once per field texel (`inertiaField`).
#pragma once

#include "framework/resources.h"

namespace fx {

struct PhysicsInputs {
  float dt = 1.0f / 60.0f;  // this frame's time step
  float inertia = 1.0f;     // "Inertia"
  bool preblur = false;     // the inertia pre-blur runs this frame
  float aspYX = 1.0f;       // host viewport height / width
};

class BodyPhysics {
 public:
  bool BuildPhysics();
  bool BuildInertia();
  void Release();
  // Where the neighbourhood is at rest (the rest map, 8-bit flags), then
  // the physics into both layers, each texel by the variant its rest class needs, then the
  // pre-blur when asked.
  void Run(const ffgl::ScreenQuad& quad, FieldSet& fields, const PhysicsInputs& in);

 private:
  void FindRest(const ffgl::ScreenQuad& quad, FieldSet& fields);

  // Indexed by rest class: which stages can act on a texel of that class.
  enum : GLuint { kFlow = 1, kNeighbours = 2 };
  ffgl::Shader physics_[4];
  ffgl::Shader mark_;
  ffgl::Shader rest_;
  ffgl::Shader restBox_;
  ffgl::Shader inertia_;
};

}  // namespace fx
