#include "resources.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "framework_glsl.h"
#include "gl_context_key.h"
#include "frame_state.h"
#include "scoped.h"

namespace fx {

namespace {
constexpr double kFieldHeightCap = 4.0 * kFieldWidth;
}  // namespace

GLsizei FieldHeight(FFUInt32 viewportWidth, FFUInt32 viewportHeight) {
  const double w = viewportWidth > 1 ? static_cast<double>(viewportWidth) : 1.0;
  const double h = viewportHeight > 1 ? static_cast<double>(viewportHeight) : 1.0;
  // Capped at four times the width: a narrow output (an LED strip of 16 x 1000) would otherwise
  // ask for a grid larger than any texture, or hundreds of megabytes of fields.
  const long fh = std::lround(std::min(h * 480.0 / w, kFieldHeightCap));
  return static_cast<GLsizei>(fh < 16 ? 16 : fh);
}

float RenderScale(float renderScaleParam, GLsizei width, GLsizei height) {
  switch (std::lround(renderScaleParam)) {
    case 1: return 1.0f;
    case 2: return 0.75f;
    case 3: return 0.5f;
    default: break;
  }
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  if (pixels > 1.0) {
    const double s = std::sqrt(8294400.0 / pixels);
    if (s < 0.92) return static_cast<float>(s);
  }
  return 1.0f;
}

void RenderSize(GLsizei width, GLsizei height, float scale, GLsizei& w, GLsizei& h) {
  const long rw = std::lroundf(static_cast<float>(width) * scale);
  const long rh = std::lroundf(static_cast<float>(height) * scale);
  w = static_cast<GLsizei>(rw > 16 ? rw : 16);
  h = static_cast<GLsizei>(rh > 16 ? rh : 16);
}

namespace {
// Whether the physics framebuffer of side k, with the spring layer as its second colour
// attachment and, when given, the stencil buffer, is one the driver draws into. The extra
// attachments are taken off again: the physics adds them only for its own draws.
bool PhysicsFramebufferComplete(const BodyHistory& body, int k, GLuint stencil) {
  ffgl::ScopedFramebuffer bound(body.Side(k, kPhysLayer).GetFBOID());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D,
                         body.Side(k, kSpringLayer).GetTextureID(), 0);
  if (stencil) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (stencil) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
  // A driver that refuses the combination may also raise an error; it is ours, not the host's.
  ffgl::TakeGlErrors();
  return complete;
}
}  // namespace

bool FieldSet::Create(GLsizei fw, GLsizei fh, bool withMotion, bool withInertia) {
  // The size is remembered last: a set left incomplete by a failed creation is rebuilt next frame
  // instead of running passes into targets that do not exist.
  width = height = 0;
  if (!mask.Initialise(fw, fh, GL_RGBA16F) || !scratch.Initialise(fw, fh, GL_RGBA16F) ||
      !rest.Initialise(fw, fh, GL_RG8) || !restScratch.Initialise(fw, fh, GL_RG8))
    return false;
  // The mask, the rest map and their scratches are written whole before each read; every history
  // side is read (as the previous frame) by the pass that first writes the other side.
  for (int k = 0; k < 2; ++k) {
    if (!maskField.Side(k).Initialise(fw, fh, GL_RGBA16F)) return false;
    ClearTarget(maskField.Side(k));
  }
  maskField.Restart();

  if (withMotion) {
    for (int k = 0; k < 2; ++k) {
      if (!motion.Side(k).Initialise(fw, fh, GL_RGBA16F)) return false;
      ClearTarget(motion.Side(k));
    }
    motion.Restart();
  }
  for (int k = 0; k < 2; ++k) {
    for (int layer : {kPhysLayer, kSpringLayer}) {
      if (!body.Side(k, layer).Initialise(fw, fh, GL_RGBA16F)) return false;
      ClearTarget(body.Side(k, layer));
    }
    if (k == 0 && withInertia) {
      if (!inertia.Initialise(fw, fh, GL_RGBA16F)) return false;
      ClearTarget(inertia);  // the main pass may read it before any pre-blur has written it
    }
  }
  for (int k = 0; k < 2; ++k)
    if (!PhysicsFramebufferComplete(body, k, 0)) return false;
  // The rest classes only save work: a stencil buffer the driver refuses, or cannot attach beside
  // the two layers, leaves the physics to run without them.
  if (!stencil.Initialise(fw, fh) || !PhysicsFramebufferComplete(body, 0, stencil.GetID()) ||
      !PhysicsFramebufferComplete(body, 1, stencil.GetID()))
    stencil.Release();
  body.Restart();
  width = fw;
  height = fh;
  return true;
}

void FieldSet::Release() {
  mask.Release();
  scratch.Release();
  rest.Release();
  restScratch.Release();
  maskField.Release();
  motion.Release();
  body.Release();
  inertia.Release();
  stencil.Release();
  width = height = 0;
}

struct PooledTarget {
  unsigned long long context = 0;  // the context's generation
  GLsizei width = 0;
  GLsizei height = 0;
  int users = 0;
  ffgl::RenderTarget target;
};

namespace {
// Created on first use and kept until the library is unloaded: entries of a context that died
// without a clean-up are not reclaimed (their GL names are not ours to delete then), and are never
// handed to a later context at the same address (keyed by the context's generation).
// Shared by every thread of the host. The lock covers the table and the user counts only: making
// and deleting a target, driver calls, happen outside it. An entry is only ever made, drawn with
// and deleted in its context, which is current on one thread at a time.
struct Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<PooledTarget>> targets;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}
}  // namespace

bool Acquire(PoolSlot& slot, GLsizei w, GLsizei h) {
  const unsigned long long ctx = ffgl::CurrentContextGeneration();
  PooledTarget* held = slot.target;
  if (held && held->context == ctx && held->width == w && held->height == h && held->target.Exists())
    return true;
  Release(slot);
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (auto& entry : pool.targets) {
      if (entry->context == ctx && entry->width == w && entry->height == h && entry->target.Exists()) {
        entry->users += 1;
        slot.target = entry.get();
        return true;
      }
    }
  }
  auto made = std::make_unique<PooledTarget>();
  made->context = ctx;
  made->width = w;
  made->height = h;
  made->users = 1;
  if (!made->target.Initialise(w, h, GL_RGBA8)) return false;
  slot.target = made.get();
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.targets.push_back(std::move(made));
  return true;
}

void Release(PoolSlot& slot) {
  PooledTarget* held = slot.target;
  if (!held) return;
  slot.target = nullptr;
  Pool& pool = ThePool();
  std::unique_ptr<PooledTarget> last;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (--held->users > 0) return;
    auto it = std::find_if(pool.targets.begin(), pool.targets.end(), [held](const auto& e) { return e.get() == held; });
    if (it == pool.targets.end()) return;
    last = std::move(*it);
    pool.targets.erase(it);  // the others keep their order
  }
  last->target.Release();
}

const ffgl::RenderTarget* Target(const PoolSlot& slot) { return slot.target ? &slot.target->target : nullptr; }
int PoolUsers(const PoolSlot& slot) {
  if (!slot.target) return 0;
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return slot.target->users;
}
size_t PoolSize() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.targets.size();
}

void ClearTarget(const ffgl::RenderTarget& target) {
  ffgl::ScopedFramebuffer bound(target.GetFBOID());
  ffgl::ScopedViewport viewport(0, 0, target.Width(), target.Height());
  ffgl::ScopedClearColour colour;
  glClear(GL_COLOR_BUFFER_BIT);
}

const char* PassVertexText() { return glsl::kPassVertex; }

}  // namespace fx
