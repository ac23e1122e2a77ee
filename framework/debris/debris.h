// The debris: 96 pieces torn off the moving edge of the body, simulated in four one-row float
// textures and drawn over or behind the body in the final pass of a debris frame.
#pragma once

#include <cstdint>

#include "framework/debris/materials.h"
#include "framework/resources.h"

namespace fx {

// The parameters the debris reads by name each frame; a name the instance lacks stands for the
// value given here.
struct DebrisParams {
  float amount = 0.0f;    // "Debris"
  float material = 0.0f;  // "Material"
  float collide = 1.0f;   // "Collide"
  float ground = 1.0f;    // "Ground"
  float inertia = 1.0f;   // "Inertia"
};

// The material index for this frame, or -1 when the debris is off ("None", or no amount).
int DebrisMaterialIndex(const DebrisParams& params, int autoMaterial);

// What one debris step takes from the frame.
struct DebrisStep {
  int material = 0;  // table index
  DebrisParams params;
  float dt = 1.0f / 60.0f;
  GLuint maskField = 0;    // current sides
  GLuint physField = 0;
  GLuint motionField = 0;  // 0 without the framework's own motion analysis
  GLint viewport[4] = {0, 0, 0, 0};  // the host's, for the final draw
  bool ask = true;  // whether the GPU may be asked if a piece lives (else the full pass draws)
};

class Debris {
 public:
  static constexpr int kPieces = 96;
  static constexpr int kStages = 4;
  static constexpr GLsizei kAtlasWidth = 384;  // 12 x 8 cells of 32 x 32
  static constexpr GLsizei kAtlasHeight = 256;
  static constexpr GLsizei kTile = 8;  // bins: square tiles of the output, in pixels
  static constexpr GLsizei kBinWords = 4;  // bins: rows of 24 pieces each

  // Programs, the scene target at w x h, the state rows and the atlas (cleared when made), the
  // queries.
  // False leaves the debris off for this frame; state rows and atlas survive a new size.
  bool EnsureDebrisResources(GLsizei w, GLsizei h);
  // Issues the programs' builds without waiting, where the driver builds on threads of its own:
  // nothing draws the debris in their place, so a material chosen later should find them built.
  void StartPrograms();
  // The main pass draws into this in a debris frame.
  const ffgl::RenderTarget* Scene() const { return Target(scene_); }
  // After the main pass: one simulation pass, the atlas carry-over, then the final picture
  // into the framebuffer bound on entry, with the step's viewport.
  void RunDebrisStep(const ffgl::ScreenQuad& quad, const DebrisStep& step);
  // Everything back; the read side, the clock and the frame counter keep their values.
  void Release();

  // The seed of the frame whose counter (after the increase) is n.
  static float Seed(uint32_t n) { return static_cast<float>(n % 9973u) * 0.61803f + 1.0f; }

  // Exposed for tests and diagnostics.
  const ffgl::RenderTarget& State(int side, int stage) const { return state_[side][stage]; }
  const ffgl::RenderTarget& Atlas(int side) const { return atlas_[side]; }
  // The last frame's bins: a column of texels per tile column of the output, then one per tile
  // row; row w holds pieces 24 w to 24 w + 23 in red.
  const ffgl::RenderTarget& Bins() const { return bins_; }
  const PoolSlot& SceneSlot() const { return scene_; }
  int ReadSide() const { return read_; }
  float Clock() const { return clock_; }
  uint32_t Counter() const { return counter_; }
  bool Failed() const { return failed_; }
  bool Ready() const { return simulate_.IsReady() && state_[0][0].Exists(); }

 private:
  bool BuildPrograms();
  void ReleasePrograms();
  bool CreateTargets();
  void ReleaseTargets();
  bool EnsureBins(GLsizei cols, GLsizei rows);
  void DrawBins(const ffgl::ScreenQuad& quad, const DebrisStep& step, float aspect);

  ffgl::Shader simulate_;
  ffgl::Shader carry_;
  ffgl::Shader render_;
  ffgl::Shader bin_;
  ffgl::Shader alive_;      // a fragment when some piece lives, or when none does
  ffgl::Shader sceneOnly_;  // the final picture without a live piece
  // Occlusion queries over the alive draws, [0] some piece lives, [1] none does: the final draws
  // are rendered on their answers, so a frame without pieces skips the bins and the render pass.
  GLuint queries_[2] = {0, 0};
  ffgl::RenderTarget flag_;  // 1 x 1, what the alive draws write into
  bool failed_ = false;
  PoolSlot scene_;
  ffgl::RenderTarget state_[2][kStages];
  ffgl::RenderTarget atlas_[2];
  ffgl::RenderTarget bins_;  // made at the first frame of an output size
  GLsizei binCols_ = 0;
  GLsizei sceneW_ = 0;
  GLsizei sceneH_ = 0;
  int read_ = 0;
  float clock_ = 0.0f;
  uint32_t counter_ = 0;
};

}  // namespace fx
