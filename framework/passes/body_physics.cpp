/*
 * Compiles the body-physics programs and runs them each frame. FindRest writes the rest map and
 * box-blurs it. Run then draws the physics and spring layers together through two colour
 * attachments, split by stencil class when a stencil buffer exists. It then advances the history
 * and runs the inertia pre-blur when asked. The programs must be built before Run, and Release
 * frees all of them.
 */
#include "body_physics.h"

#include "classes.h"
#include "framework_glsl.h"
#include "pass.h"

namespace fx {

bool BodyPhysics::BuildPhysics() {
  // Variant c takes PHYS_FLOW from bit kFlow and PHYS_NEIGHBOURS from bit kNeighbours, so c = 1
  // builds flow only and c = 3 builds both. The first failure returns false, with the earlier
  // variants already built.
  for (int c = 0; c < 4; ++c) {
    const std::string defines = std::string("#define PHYS_FLOW ") + ((c & kFlow) ? "1" : "0") +
                                "\n#define PHYS_NEIGHBOURS " + ((c & kNeighbours) ? "1" : "0") + "\n";
    if (!physics_[c].Compile(PassVertexText(), WithDefines(glsl::kPhysicsPass, defines))) return false;
  }
  return mark_.Compile(PassVertexText(), glsl::kMarkPass) && rest_.Compile(PassVertexText(), glsl::kRestPass) &&
         restBox_.Compile(PassVertexText(), glsl::kRestBoxPass);
}
bool BodyPhysics::BuildInertia() { return inertia_.Compile(PassVertexText(), glsl::kInertiaPass); }

void BodyPhysics::Release() {
  for (ffgl::Shader& program : physics_) program.FreeGLResources();
  mark_.FreeGLResources();
  rest_.FreeGLResources();
  restBox_.FreeGLResources();
  inertia_.FreeGLResources();
}

void BodyPhysics::FindRest(const ffgl::ScreenQuad& quad, FieldSet& fields) {
  const float texelX = 1.0f / static_cast<float>(fields.width);
  const float texelY = 1.0f / static_cast<float>(fields.height);
  RunPass(rest_, fields.rest, [&] {
    ffgl::ScopedTexture2D field(0, fields.maskField.Current().GetTextureID());
    ffgl::ScopedTexture2D phys(1, fields.body.Current(kPhysLayer).GetTextureID());
    rest_.Set("fieldTex", 0);
    rest_.Set("physTex", 1);
    rest_.Set("fieldTexel", texelX, texelY);
    quad.Draw();
  });
  struct Axis {
    const ffgl::RenderTarget& src;
    const ffgl::RenderTarget& dst;
    float dx, dy;
  };
  // A horizontal pass goes from rest into restScratch and a vertical pass comes back, so the
  // blurred map ends in fields.rest, where Run binds it to unit 3.
  const Axis axes[] = {{fields.rest, fields.restScratch, texelX, 0.0f}, {fields.restScratch, fields.rest, 0.0f, texelY}};
  for (const Axis& axis : axes) {
    RunPass(restBox_, axis.dst, [&] {
      ffgl::ScopedTexture2D src(0, axis.src.GetTextureID());
      restBox_.Set("src", 0);
      restBox_.Set("dir", axis.dx, axis.dy);
      quad.Draw();
    });
  }
}

void BodyPhysics::Run(const ffgl::ScreenQuad& quad, FieldSet& fields, const PhysicsInputs& in) {
  BodyHistory& body = fields.body;
  FindRest(quad, fields);
  {
    // The draws write the Other buffers while sampling the Current ones, so no texture is read and
    // written by the same draw; Advance follows once both layers are written.
    const ffgl::RenderTarget& out = body.Other(kPhysLayer);
    ffgl::ScopedFramebuffer fb(out.GetFBOID());
    ffgl::SetViewport(0, 0, out.Width(), out.Height());
    ffgl::ScopedTexture2D field(0, fields.maskField.Current().GetTextureID());
    ffgl::ScopedTexture2D phys(1, body.Current(kPhysLayer).GetTextureID());
    ffgl::ScopedTexture2D spring(2, body.Current(kSpringLayer).GetTextureID());
    ffgl::ScopedTexture2D rest(3, fields.rest.GetTextureID());
    // The spring layer joins the physics layer's framebuffer for these draws only.
    const GLenum both[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D,
                           body.Other(kSpringLayer).GetTextureID(), 0);
    // Output 0 goes to the physics layer and output 1 to the spring layer, so each draw writes
    // both.
    glDrawBuffers(2, both);
    auto draw = [&](GLuint c) {
      ffgl::Shader& program = physics_[c];
      ffgl::ScopedProgram bound(program.GetGLID());
      program.Set("fieldTex", 0);
      program.Set("physTex", 1);
      program.Set("physVTex", 2);
      program.Set("fieldTexel", 1.0f / static_cast<float>(fields.width), 1.0f / static_cast<float>(fields.height));
      program.Set("dt", in.dt);
      program.Set("warm", body.Warm());
      program.Set("inertia", in.inertia);
      quad.Draw();
    };
    if (fields.stencil.Exists()) {
      // Class bit 0 where the flow's window is not at rest (rest map r), bit 1 where the
      // neighbours' velocities are not all zero (g).
      StencilClasses classes(fields.stencil);
      {
        ffgl::ScopedProgram bound(mark_.GetGLID());
        mark_.Set("src", 3);
        // Channel 0 sets stencil bit 1 and channel 1 sets bit 2, each only where the mark
        // program's fragments survive; a texel flagged by both holds 3.
        for (int channel = 0; channel < 2; ++channel) {
          mark_.Set("channel", channel);
          classes.Mark(1u << channel);
          quad.Draw();
        }
      }
      for (GLuint c = 0; c < 4; ++c) {
        // The test compares equality under both bits, so a texel with stencil value 1 is drawn
        // only by physics_[1], the variant built with flow and without neighbours.
        classes.Select(c);
        draw(c);
      }
    } else {
      draw(kFlow | kNeighbours);  // every stage everywhere: outside its class a stage adds zeros
    }
    // This returns to one draw buffer and detaches attachment 1, leaving the physics layer's
    // framebuffer as it was before.
    glDrawBuffers(1, both);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
  }
  body.Advance();

  // When any of these conditions fails, fields.inertia is left untouched this frame.
  if (!in.preblur || in.inertia <= 0.0f || !inertia_.IsReady() || !fields.inertia.Exists()) return;
  RunPass(inertia_, fields.inertia, [&] {
    ffgl::ScopedTexture2D phys(0, body.Current(kPhysLayer).GetTextureID());
    inertia_.Set("physTex", 0);
    inertia_.Set("aspYX", in.aspYX);
    quad.Draw();
  });
}

}  // namespace fx
