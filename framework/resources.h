// GPU resources of the framework: the size rules (field grid, render scale, render size),
// ping-pong history pairs, the field-grid targets, and the process-wide pool of render-size
// targets that instances drawing in one GL context share.
#pragma once

#include "ffgl_abi.h"
#include "render_target.h"
#include "shader.h"

namespace fx {

constexpr GLsizei kFieldWidth = 480;

// 480 wide; the height keeps the aspect of the viewport the host last gave (at least 16, at
// most 1920).
GLsizei FieldHeight(FFUInt32 viewportWidth, FFUInt32 viewportHeight);

// "Render_Scale": 1 Full, 2 75%, 3 50%; anything else (0 Auto) caps the output near
// 3840 x 2160 pixels.
float RenderScale(float renderScaleParam, GLsizei width, GLsizei height);
// Each side at least 16.
void RenderSize(GLsizei width, GLsizei height, float scale, GLsizei& w, GLsizei& h);

// History kept on the GPU: per layer two equal targets, and the side written last. All layers
// share one index and one warm-up counter, which makes the first two runs after a reset ignore
// the stored history (`warm` 0) and only fill it. A fresh pair starts at side 0, warming up.
template <int Layers>
struct History {
  ffgl::RenderTarget side[2][Layers];
  int current = 0;
  int warmup = 2;

  ffgl::RenderTarget& Side(int k, int layer = 0) { return side[k][layer]; }
  const ffgl::RenderTarget& Side(int k, int layer = 0) const { return side[k][layer]; }
  ffgl::RenderTarget& Current(int layer = 0) { return side[current][layer]; }
  const ffgl::RenderTarget& Current(int layer = 0) const { return side[current][layer]; }
  ffgl::RenderTarget& Other(int layer = 0) { return side[1 - current][layer]; }
  float Warm() const { return warmup < 1 ? 1.0f : 0.0f; }
  void Restart() { warmup = 2; }
  // After the pass that wrote Other(): it becomes the current side.
  void Advance() {
    current = 1 - current;
    if (warmup > 0) --warmup;
  }
  bool Complete() const {
    for (const auto& k : side)
      for (const ffgl::RenderTarget& t : k)
        if (!t.Exists()) return false;
    return true;
  }
  void Release() {
    for (auto& k : side)
      for (ffgl::RenderTarget& t : k) t.Release();
  }
};
using PingPong = History<1>;

// The two body-physics stages write velocity and displacement (physField) and the spring's
// velocity with last frame's signal in one go, so the two pairs are one history.
enum BodyLayer { kPhysLayer = 0, kSpringLayer = 1 };
using BodyHistory = History<2>;

// Targets on the field grid. The motion field pair is made only when motion is enabled and
// the inertia target only with generic inertia. The size is remembered only once every target
// of the set exists, so a set that could not be completed is rebuilt on the next frame.
struct FieldSet {
  ffgl::RenderTarget mask;
  ffgl::RenderTarget scratch;
  // The physics' rest map and its box-sum scratch: flags, 8 bits of two channels.
  ffgl::RenderTarget rest;
  ffgl::RenderTarget restScratch;
  PingPong maskField;
  PingPong motion;
  BodyHistory body;
  ffgl::RenderTarget inertia;
  // Texel classes of the physics pass; absent when the driver cannot give one on the physics
  // framebuffer, and then the physics runs every texel through its full program.
  ffgl::StencilBuffer stencil;
  GLsizei width = 0;
  GLsizei height = 0;

  // (Re)makes every target at fw x fh, the motion pair and the inertia target only when asked;
  // every target a pass can read before it writes it is cleared (a driver may hand back new
  // memory holding anything), warm-ups are restarted. False when any creation fails or the
  // physics framebuffer is incomplete.
  bool Create(GLsizei fw, GLsizei fh, bool withMotion, bool withInertia);
  void Release();
};

// A process-wide render-size RGBA8 target, keyed by GL context and size.
struct PooledTarget;
struct PoolSlot {
  PooledTarget* target = nullptr;
};

bool Acquire(PoolSlot& slot, GLsizei w, GLsizei h);
void Release(PoolSlot& slot);
const ffgl::RenderTarget* Target(const PoolSlot& slot);
int PoolUsers(const PoolSlot& slot);
size_t PoolSize();

// Clears the target to transparent black; bindings, viewport and clear colour are given back.
void ClearTarget(const ffgl::RenderTarget& target);

// The vertex stage of every framework pass program.
const char* PassVertexText();

}  // namespace fx
