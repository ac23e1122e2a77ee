#include "body_physics.h"

#include "framework_glsl.h"
#include "pass.h"

namespace fx {

bool BodyPhysics::BuildPhysics() { return physics_.Compile(PassVertexText(), glsl::kPhysicsPass); }
bool BodyPhysics::BuildInertia() { return inertia_.Compile(PassVertexText(), glsl::kInertiaPass); }

void BodyPhysics::Release() {
  physics_.FreeGLResources();
  inertia_.FreeGLResources();
}

void BodyPhysics::Run(const ffgl::ScreenQuad& quad, FieldSet& fields, const PhysicsInputs& in) {
  BodyHistory& body = fields.body;
  const int layers[] = {kSpringLayer, kPhysLayer};  // stage 0, stage 1
  for (int stage = 0; stage < 2; ++stage) {
    RunPass(physics_, body.Other(layers[stage]), [&] {
      ffgl::ScopedTexture2D field(0, fields.maskField.Current().GetTextureID());
      ffgl::ScopedTexture2D phys(1, body.Current(kPhysLayer).GetTextureID());
      ffgl::ScopedTexture2D spring(2, body.Current(kSpringLayer).GetTextureID());
      physics_.Set("fieldTex", 0);
      physics_.Set("physTex", 1);
      physics_.Set("physVTex", 2);
      physics_.Set("fieldTexel", 1.0f / static_cast<float>(fields.width), 1.0f / static_cast<float>(fields.height));
      physics_.Set("dt", in.dt);
      physics_.Set("warm", body.Warm());
      physics_.Set("inertia", in.inertia);
      physics_.Set("stage", static_cast<float>(stage));
      quad.Draw();
    });
  }
  body.Advance();

  if (!in.preblur || in.inertia <= 0.0f || !inertia_.IsReady() || !fields.inertia.Exists()) return;
  RunPass(inertia_, fields.inertia, [&] {
    ffgl::ScopedTexture2D phys(0, body.Current(kPhysLayer).GetTextureID());
    inertia_.Set("physTex", 0);
    inertia_.Set("aspYX", in.aspYX);
    quad.Draw();
  });
}

}  // namespace fx
