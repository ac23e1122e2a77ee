#include "stabiliser.h"

#include <cmath>
#include <string>

#include "framework_glsl.h"
#include "pass.h"

namespace fx {

void StabiliserSize(const StabiliserInputs& in, GLsizei& w, GLsizei& h) {
  w = in.allocW > 1 ? in.allocW : 1;
  h = in.allocH > 1 ? in.allocH : 1;
  if (!in.scaled) return;
  // The limit applies to the picture, not to the padding around it: a padded input keeps the
  // resolution (and texel alignment) an input of its own size gets.
  auto limit = [](GLsizei alloc, GLsizei used, GLsizei render) {
    const long l = std::lround(static_cast<double>(alloc) * render / (used > 1 ? used : 1));
    return alloc < l ? alloc : static_cast<GLsizei>(l > 1 ? l : 1);
  };
  w = limit(w, in.usedW, in.renderW);
  h = limit(h, in.usedH, in.renderH);
}

namespace {
std::string StabiliserText(bool change) {
  return WithDefines(glsl::kStabiliserPass, change ? "#define FX_CHANGE 1\n" : "#define FX_CHANGE 0\n");
}
}  // namespace

bool InputStabiliser::Build() { return stabiliser_.Compile(PassVertexText(), StabiliserText(false)); }

void InputStabiliser::Release() {
  stabiliser_.FreeGLResources();
  change_.FreeGLResources();
  reveal_.FreeGLResources();
  blocks_.FreeGLResources();
  any_.FreeGLResources();
  revealFailed_ = false;
  pair_.Release();
  ReleaseReveal();
  w_ = h_ = 0;
  active_ = revealActive_ = false;
}

void InputStabiliser::ReleaseReveal() {
  revealPair_.Release();
  changed_.Release();
  for (ffgl::RenderTarget& level : levels_) level.Release();
  levels_.clear();
  flag_.Release();
  if (queries_[0] || queries_[1]) glDeleteQueries(2, queries_);
  queries_[0] = queries_[1] = 0;
  revealAsked_ = false;
}

GLuint InputStabiliser::RevealTexture() const {
  return revealPair_.Current().Exists() ? revealPair_.Current().GetTextureID() : 0;
}

bool InputStabiliser::EnsureTargets(GLsizei w, GLsizei h) {
  // Both sides are checked: a pair left half made by a failed creation is rebuilt, never used.
  if (w == w_ && h == h_ && pair_.Complete()) return true;
  pair_.Release();
  ReleaseReveal();
  w_ = w;
  h_ = h;
  pair_.Restart();
  revealPair_.Restart();
  // Cleared: the first frame takes the stored colour where the input's alpha means nothing.
  for (int k = 0; k < 2; ++k) {
    if (!pair_.Side(k).Initialise(w, h, GL_RGBA8)) return false;
    ClearTarget(pair_.Side(k));
  }
  return true;
}

void InputStabiliser::StartReveal() {
  ffgl::CompileBatch starting;
  BuildReveal();
}

bool InputStabiliser::BuildReveal() {
  // The reveal's programs, built (and latched on failure) together.
  if (!reveal_.IsReady() && !revealFailed_ &&
      !(change_.Compile(PassVertexText(), StabiliserText(true)) &&
        reveal_.Compile(PassVertexText(), glsl::kRevealPass) &&
        blocks_.Compile(PassVertexText(), glsl::kRevealBlocksPass) &&
        any_.Compile(PassVertexText(), glsl::kRevealAnyPass))) {
    change_.FreeGLResources();
    reveal_.FreeGLResources();
    blocks_.FreeGLResources();
    any_.FreeGLResources();
    revealFailed_ = true;
  }
  return reveal_.IsReady();
}

bool InputStabiliser::EnsureReveal() {
  if (!BuildReveal()) return false;
  if (revealPair_.Complete() && changed_.Exists() && !levels_.empty() && flag_.Exists()) return true;
  ReleaseReveal();
  revealPair_.Restart();
  // The trail is cleared: it decays what it holds even while warming up. The change flags and the
  // block maxima are written whole before each read. Each target has the one channel it is
  // read for (the trail, the flags): the bytes they move are most of what the reveal adds to a
  // frame.
  glGenQueries(2, queries_);
  if (queries_[0] && queries_[1] && revealPair_.Side(0).Initialise(w_, h_, GL_R8) &&
      revealPair_.Side(1).Initialise(w_, h_, GL_R8) && changed_.Initialise(w_, h_, GL_R8) &&
      MakeLevels() && flag_.Initialise(1, 1, GL_RGBA8)) {
    ClearTarget(revealPair_.Side(0));
    ClearTarget(revealPair_.Side(1));
    return true;
  }
  ReleaseReveal();
  return false;
}

// Block maxima of 8 x 8 texels, level after level, down to one of at most 8 x 8 that one fragment
// reads whole: no fragment of the question reads more than 64 texels.
bool InputStabiliser::MakeLevels() {
  GLsizei w = w_, h = h_;
  do {
    w = (w + 7) / 8;
    h = (h + 7) / 8;
    levels_.emplace_back();
    if (!levels_.back().Initialise(w, h, GL_R8)) return false;
  } while (w > 8 || h > 8);
  return true;
}

void InputStabiliser::AskReveal(const ffgl::ScreenQuad& quad) {
  GLuint below = revealPair_.Current().GetTextureID();
  for (const ffgl::RenderTarget& level : levels_) {
    RunPass(blocks_, level, [&] {
      ffgl::ScopedTexture2D src(0, below);
      blocks_.Set("srcTex", 0);
      quad.Draw();
    });
    below = level.GetTextureID();
  }
  RunPass(any_, flag_, [&] {
    ffgl::ScopedTexture2D blocks(0, below);
    any_.Set("blockTex", 0);
    AskGpu(any_, quad, queries_[0], queries_[1]);
  });
  revealAsked_ = true;
}

GLuint InputStabiliser::Run(const ffgl::ScreenQuad& quad, const StabiliserInputs& in) {
  revealAsked_ = false;
  if (!((in.scope && in.edgeSmooth > 0.001f) || in.reveal)) {
    active_ = revealActive_ = false;
    return in.input;
  }
  // Coming back after a pause: the stored history is stale.
  if (!active_) {
    pair_.Restart();
    revealPair_.Restart();
  }
  if (in.reveal && !revealActive_) revealPair_.Restart();
  active_ = true;
  revealActive_ = in.reveal;

  GLsizei w = 0, h = 0;
  StabiliserSize(in, w, h);
  if (!EnsureTargets(w, h)) return in.input;
  const bool reveal = in.reveal && EnsureReveal();

  // With the reveal, the same draw flags where the picture changed.
  ffgl::Shader& program = reveal ? change_ : stabiliser_;
  RunPass(program, pair_.Other(), [&] {
    ffgl::ScopedTexture2D input(0, in.input);
    ffgl::ScopedTexture2D prev(1, pair_.Current().GetTextureID());
    program.Set("inputTexture", 0);
    program.Set("prevTex", 1);
    program.Set("amin", in.amin);
    program.Set("warm", pair_.Warm());
    if (!reveal) {
      quad.Draw();
      return;
    }
    program.Set("thr", 0.14f - 0.11f * in.sens);
    // The flags join the picture's framebuffer for this draw only.
    const GLenum both[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, changed_.GetTextureID(), 0);
    glDrawBuffers(2, both);
    quad.Draw();
    glDrawBuffers(1, both);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
  });
  pair_.Advance();

  if (reveal) {
    // History only once both the trail and the frames it compares are past their warm-up.
    const float warm = revealPair_.warmup < 1 && pair_.warmup < 1 ? 1.0f : 0.0f;
    RunPass(reveal_, revealPair_.Other(), [&] {
      ffgl::ScopedTexture2D change(0, changed_.GetTextureID());
      ffgl::ScopedTexture2D hist(1, revealPair_.Current().GetTextureID());
      reveal_.Set("changeTex", 0);
      reveal_.Set("histTex", 1);
      reveal_.Set("texel", 1.0f / static_cast<float>(w_), 1.0f / static_cast<float>(h_));
      reveal_.Set("decay", in.decay);
      reveal_.Set("warm", warm);
      quad.Draw();
    });
    revealPair_.Advance();
    if (in.askReveal) AskReveal(quad);
  }
  return pair_.Current().GetTextureID();
}

}  // namespace fx
