#include "debris.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "debris_glsl.h"
#include "framework/passes/pass.h"
#include "framework/resources.h"
#include "scoped.h"

namespace fx {

int DebrisMaterialIndex(const DebrisParams& params, int autoMaterial) {
  if (params.amount <= 0.001f) return -1;
  return SelectMaterial(params.material, autoMaterial);
}

bool Debris::BuildPrograms() {
  if (simulate_.IsReady() && carry_.IsReady() && render_.IsReady() && bin_.IsReady() && alive_.IsReady() &&
      sceneOnly_.IsReady())
    return true;
  if (failed_) return false;
  // The bin and render passes share the piece's reach, right after the version line.
  const std::string head = std::string("#version 410 core\n") + glsl::kDebrisPiece;
  if (simulate_.Compile(PassVertexText(), glsl::kDebrisSimulate) && carry_.Compile(PassVertexText(), glsl::kDebrisAtlas) &&
      render_.Compile(PassVertexText(), head + glsl::kDebrisRender) &&
      bin_.Compile(PassVertexText(), head + glsl::kDebrisBins) && alive_.Compile(PassVertexText(), glsl::kDebrisAlive) &&
      sceneOnly_.Compile(PassVertexText(), glsl::kDebrisScene))
    return true;
  ReleasePrograms();
  failed_ = true;
  return false;
}

void Debris::StartPrograms() {
  ffgl::CompileBatch starting;
  BuildPrograms();
}

void Debris::ReleasePrograms() {
  simulate_.FreeGLResources();
  carry_.FreeGLResources();
  render_.FreeGLResources();
  bin_.FreeGLResources();
  alive_.FreeGLResources();
  sceneOnly_.FreeGLResources();
}

// All or none: a failure part-way gives back what was made, so a later frame never finds some
// targets missing behind an existing first one.
bool Debris::CreateTargets() {
  glGenQueries(2, queries_);
  if (!queries_[0] || !queries_[1] || !flag_.Initialise(1, 1, GL_RGBA8)) {
    ReleaseTargets();
    return false;
  }
  for (int side = 0; side < 2; ++side) {
    for (auto& stage : state_[side]) {
      if (!stage.Initialise(kPieces, 1, GL_RGBA32F)) {
        ReleaseTargets();
        return false;
      }
    }
    if (!atlas_[side].Initialise(kAtlasWidth, kAtlasHeight, GL_RGBA8)) {
      ReleaseTargets();
      return false;
    }
  }
  for (int side = 0; side < 2; ++side) {
    for (const auto& stage : state_[side]) ClearTarget(stage);  // every piece starts free
    ClearTarget(atlas_[side]);
    // The simulation writes all four rows of a side in one pass, through the first row's
    // framebuffer: the other three are its further colour attachments.
    ffgl::ScopedFramebuffer fb(state_[side][0].GetFBOID());
    GLenum buffers[kStages];
    for (int stage = 0; stage < kStages; ++stage) {
      buffers[stage] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(stage);
      if (stage > 0)
        glFramebufferTexture2D(GL_FRAMEBUFFER, buffers[stage], GL_TEXTURE_2D, state_[side][stage].GetTextureID(), 0);
    }
    glDrawBuffers(kStages, buffers);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      ReleaseTargets();
      return false;
    }
  }
  return true;
}

void Debris::ReleaseTargets() {
  for (auto& side : state_)
    for (auto& stage : side) stage.Release();
  for (auto& side : atlas_) side.Release();
  bins_.Release();
  binCols_ = 0;
  flag_.Release();
  if (queries_[0] || queries_[1]) glDeleteQueries(2, queries_);
  queries_[0] = queries_[1] = 0;
}

// One column of texels per tile column, then one per tile row, a row per 24 pieces; made again
// only when the output's size changes. Without them the render pass draws the scene alone.
bool Debris::EnsureBins(GLsizei cols, GLsizei rows) {
  if (bins_.Exists() && binCols_ == cols && bins_.Width() == cols + rows) return true;
  binCols_ = 0;
  if (cols <= 0 || rows <= 0 || !bins_.Initialise(cols + rows, kBinWords, GL_RGBA32F)) return false;
  binCols_ = cols;
  return true;
}

bool Debris::EnsureDebrisResources(GLsizei w, GLsizei h) {
  if (w <= 0 || h <= 0) return false;
  if (!BuildPrograms()) return false;
  if (!Acquire(scene_, w, h)) return false;
  if (!state_[0][0].Exists() && !CreateTargets()) return false;
  sceneW_ = w;
  sceneH_ = h;
  return true;
}

void Debris::Release() {
  ReleasePrograms();
  ReleaseTargets();
  fx::Release(scene_);
  failed_ = false;
  sceneW_ = sceneH_ = 0;
}

void Debris::RunDebrisStep(const ffgl::ScreenQuad& quad, const DebrisStep& step) {
  const ffgl::RenderTarget* scene = Scene();
  if (!scene || !Ready()) return;
  const DebrisMaterial& mat = kDebrisMaterials[step.material < 0 ? 0 : step.material % kMaterialCount];
  const float aspect =
      sceneH_ < 1 ? 1.7778f : static_cast<float>(sceneW_) / static_cast<float>(sceneH_);
  clock_ = std::fmod(clock_ + step.dt, 4096.0f);
  counter_ += 1;
  const float seed = Seed(counter_);
  const int write = 1 - read_;
  const bool useMotion = step.motionField != 0;

  // One pass writes the four state rows.
  {
    ffgl::ScopedProgram bound(simulate_.GetGLID());
    ffgl::ScopedTexture2D fxTex(0, scene->GetTextureID());
    ffgl::ScopedTexture2D s0(1, state_[read_][0].GetTextureID());
    ffgl::ScopedTexture2D s1(2, state_[read_][1].GetTextureID());
    ffgl::ScopedTexture2D s2(3, state_[read_][2].GetTextureID());
    ffgl::ScopedTexture2D phys(4, step.physField);
    ffgl::ScopedTexture2D field(5, step.maskField);
    ffgl::ScopedTexture2D motion(6, useMotion ? step.motionField : step.maskField);
    ffgl::ScopedTexture2D s3(7, state_[read_][3].GetTextureID());
    {
      ffgl::ScopedFramebuffer fb(state_[write][0].GetFBOID());
      ffgl::SetViewport(0, 0, kPieces, 1);
      ffgl::Shader& p = simulate_;
      p.Set("fxTex", 0);
      p.Set("s0Tex", 1);
      p.Set("s1Tex", 2);
      p.Set("s2Tex", 3);
      p.Set("physTex", 4);
      p.Set("fieldTex", 5);
      p.Set("motionTex", 6);
      p.Set("s3Tex", 7);
      p.Set("useMotion", useMotion ? 1.0f : 0.0f);
      p.Set("dt", step.dt);
      p.Set("amount", step.params.amount);
      p.Set("inertia", step.params.inertia);
      p.Set("seed", seed);
      p.Set("aspect", aspect);
      p.Set("mG", mat.mG);
      p.Set("mTau", mat.mTau);
      p.Set("mInherit", mat.mInherit);
      p.Set("mPop", mat.mPop);
      p.Set("mSpin", mat.mSpin);
      p.Set("mLife", mat.mLife);
      p.Set("mSizeMin", mat.mSizeMin);
      p.Set("mSizeMax", mat.mSizeMax);
      p.Set("mSpawn", mat.mSpawn);
      p.Set("mDrip", mat.mDrip);
      p.Set("mTurb", mat.mTurb);
      p.Set("mSizeBy", mat.mSizeBy);
      p.Set("mRest", mat.mRest);
      p.Set("mFric", mat.mFric);
      p.Set("mCollide", step.params.collide * mat.mCollide);
      p.Set("mFloor", step.params.ground);
      quad.Draw();
    }
  }

  // Newborn pieces capture their picture; the rest of the atlas is carried over.
  {
    ffgl::ScopedFramebuffer fb(atlas_[write].GetFBOID());
    ffgl::SetViewport(0, 0, kAtlasWidth, kAtlasHeight);
    ffgl::ScopedProgram bound(carry_.GetGLID());
    ffgl::ScopedTexture2D fxTex(0, scene->GetTextureID());
    ffgl::ScopedTexture2D prev(1, atlas_[read_].GetTextureID());
    ffgl::ScopedTexture2D s0(2, state_[write][0].GetTextureID());
    ffgl::ScopedTexture2D s2(3, state_[write][2].GetTextureID());
    carry_.Set("fxTex", 0);
    carry_.Set("prevAtlas", 1);
    carry_.Set("s0Tex", 2);
    carry_.Set("s2Tex", 3);
    carry_.Set("aspect", aspect);
    quad.Draw();
  }
  read_ = write;

  // Whether any piece lives now, asked of the GPU: exactly one of the two queries passes. Not
  // asked, the passes for live pieces draw, which is right either way.
  if (step.ask) {
    RunPass(alive_, flag_, [&] {
      ffgl::ScopedTexture2D s1(0, state_[read_][1].GetTextureID());
      alive_.Set("s1Tex", 0);
      AskGpu(alive_, quad, queries_[0], queries_[1]);
    });

    // Without a live piece the final picture is the scene alone.
    ffgl::SetViewport(step.viewport[0], step.viewport[1], step.viewport[2], step.viewport[3]);
    ffgl::ScopedConditionalRender when(queries_[1]);
    ffgl::ScopedProgram bound(sceneOnly_.GetGLID());
    ffgl::ScopedTexture2D fxTex(0, scene->GetTextureID());
    sceneOnly_.Set("fxTex", 0);
    quad.Draw();
  }

  // With one: which pieces can touch each tile of the output, then the final picture into the
  // host's framebuffer, each pixel visiting only its tile's pieces.
  ffgl::ScopedConditionalRender when(step.ask ? queries_[0] : 0);
  const GLsizei outW = step.viewport[2], outH = step.viewport[3];
  const float tilesX = static_cast<float>(outW) / kTile, tilesY = static_cast<float>(outH) / kTile;
  const bool binned = EnsureBins((outW + kTile - 1) / kTile, (outH + kTile - 1) / kTile);
  if (binned) {
    ffgl::ScopedFramebuffer fb(bins_.GetFBOID());
    ffgl::SetViewport(0, 0, bins_.Width(), bins_.Height());
    ffgl::ScopedProgram bound(bin_.GetGLID());
    ffgl::ScopedTexture2D s0(0, state_[read_][0].GetTextureID());
    ffgl::ScopedTexture2D s1(1, state_[read_][1].GetTextureID());
    ffgl::ScopedTexture2D s2(2, state_[read_][2].GetTextureID());
    ffgl::ScopedTexture2D s3(3, state_[read_][3].GetTextureID());
    bin_.Set("s0Tex", 0);
    bin_.Set("s1Tex", 1);
    bin_.Set("s2Tex", 2);
    bin_.Set("s3Tex", 3);
    bin_.Set("tiles", tilesX, tilesY);
    bin_.Set("cols", static_cast<int>(binCols_));
    // One pixel across or up, in frame heights, whichever is larger.
    bin_.Set("pixel", std::max(aspect / static_cast<float>(outW), 1.0f / static_cast<float>(outH)));
    bin_.Set("lastDt", step.dt);
    bin_.Set("aspect", aspect);
    bin_.Set("mStretch", mat.mStretch);
    bin_.Set("mExpand", mat.mExpand);
    bin_.Set("mFlutA", mat.mFlutA);
    quad.Draw();
  }

  ffgl::SetViewport(step.viewport[0], step.viewport[1], step.viewport[2], step.viewport[3]);
  ffgl::ScopedProgram bound(render_.GetGLID());
  ffgl::ScopedTexture2D fxTex(0, scene->GetTextureID());
  ffgl::ScopedTexture2D atlas(1, atlas_[read_].GetTextureID());
  ffgl::ScopedTexture2D s0(2, state_[read_][0].GetTextureID());
  ffgl::ScopedTexture2D s1(3, state_[read_][1].GetTextureID());
  ffgl::ScopedTexture2D s2(4, state_[read_][2].GetTextureID());
  ffgl::ScopedTexture2D s3(5, state_[read_][3].GetTextureID());
  ffgl::ScopedTexture2D bins(6, binned ? bins_.GetTextureID() : 0);
  render_.Set("fxTex", 0);
  render_.Set("atlasTex", 1);
  render_.Set("s0Tex", 2);
  render_.Set("s1Tex", 3);
  render_.Set("s2Tex", 4);
  render_.Set("s3Tex", 5);
  render_.Set("binTex", 6);
  render_.Set("tiles", tilesX, tilesY);
  render_.Set("cols", binned ? static_cast<int>(binCols_) : 0);
  render_.Set("lastDt", step.dt);
  render_.Set("aspect", aspect);
  render_.Set("ptime", clock_);
  render_.Set("mLife", mat.mLife);
  render_.Set("mStretch", mat.mStretch);
  render_.Set("mExpand", mat.mExpand);
  render_.Set("mTwinkle", mat.mTwinkle);
  render_.Set("mAdditive", mat.mAdditive);
  render_.Set("mQuant", mat.mQuant);
  render_.Set("mFlutA", mat.mFlutA);
  render_.Set("mFlutW", mat.mFlutW);
  render_.Set("mShape", static_cast<int>(mat.mShape));
  quad.Draw();
}

}  // namespace fx
