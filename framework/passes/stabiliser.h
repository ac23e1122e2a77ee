// The input stabiliser and the motion reveal, both at the input's resolution (limited to the
// render size when that is smaller). The stabiliser's output replaces the host's input for
// every later pass of the frame; the reveal pass keeps `revealField`, a trail of where the
// picture changed, which the wrapper uses to show the effect only on moving parts.
#pragma once

#include <vector>

#include "framework/resources.h"

namespace fx {

struct StabiliserInputs {
  GLuint input = 0;                   // the host's input texture
  GLsizei allocW = 1, allocH = 1;     // its allocated size
  GLsizei usedW = 1, usedH = 1;       // the part of it that holds the picture
  bool scaled = false;                // render scale below 0.999
  GLsizei renderW = 16, renderH = 16;
  bool scope = false;                 // "Scope" is "Person"
  float edgeSmooth = 0.0f;            // "Edge_Smooth"
  bool reveal = false;                // the motion reveal is wanted this frame
  bool askReveal = false;             // ... at full weight: ask the GPU whether it shows anything
  float amin = 1.0f;
  float sens = 0.6f;                  // "Motion_Sens"
  float decay = 0.92f;                // per-frame trail decay
};

// Stabiliser size: the input's allocated size; when scaled, limited so that the picture in it is
// no larger than the render size.
void StabiliserSize(const StabiliserInputs& in, GLsizei& w, GLsizei& h);

class InputStabiliser {
 public:
  bool Build();
  // Issues the reveal programs' builds without waiting, where the driver builds on threads of its
  // own: nothing draws the reveal in their place, so "Motion" turned on later should find them built.
  void StartReveal();
  // Programs, targets, flags and the remembered size; the reveal latch is cleared.
  void Release();
  // Runs the stabiliser and, when wanted, the reveal pass. Returns the working input: the
  // stabilised input, or the host's input when the stabiliser did not run.
  GLuint Run(const ffgl::ScreenQuad& quad, const StabiliserInputs& in);
  // The reveal trail's current side, or 0 when there is none.
  GLuint RevealTexture() const;
  // When the reveal ran and was asked about this frame: occlusion queries of which exactly one
  // passes, [0] when the trail reveals something, [1] when it reveals nothing; else 0.
  GLuint RevealQuery(int which) const { return revealAsked_ ? queries_[which] : 0; }

  bool Active() const { return active_; }
  bool RevealActive() const { return revealActive_; }
  const PingPong& Pair() const { return pair_; }
  const PingPong& RevealPair() const { return revealPair_; }
  GLsizei Width() const { return w_; }
  GLsizei Height() const { return h_; }

 private:
  bool EnsureTargets(GLsizei w, GLsizei h);
  bool BuildReveal();
  bool EnsureReveal();
  void ReleaseReveal();
  bool MakeLevels();
  void AskReveal(const ffgl::ScreenQuad& quad);

  ffgl::Shader stabiliser_;
  ffgl::Shader change_;  // the stabiliser that also writes the change flags
  ffgl::Shader reveal_;
  bool revealFailed_ = false;
  PingPong pair_;
  PingPong revealPair_;
  ffgl::RenderTarget changed_;  // this frame's per-pixel change flags, made with the reveal pair
  // The largest trail value of each 8 x 8 block, then of each 8 x 8 block of those, down to a
  // level of at most 8 x 8, and the queries asked of the last; made with the reveal pair.
  ffgl::Shader blocks_;
  ffgl::Shader any_;
  std::vector<ffgl::RenderTarget> levels_;
  ffgl::RenderTarget flag_;  // 1 x 1, what the query draws write into
  GLuint queries_[2] = {0, 0};
  bool revealAsked_ = false;
  GLsizei w_ = 0;
  GLsizei h_ = 0;
  bool active_ = false;
  bool revealActive_ = false;
};

}  // namespace fx
