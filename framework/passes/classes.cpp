/*
 * StencilClasses scopes a stencil split of one framebuffer. The constructor attaches the stencil
 * buffer, saves the stencil state of both faces, the colour mask and the clear value, then clears
 * the stencil to 0. Mark draws set class bits with colour writes off, Select limits later draws to
 * one class, and the destructor detaches the buffer and restores the saved state. Every Mark must
 * come before the Selects, which test only the bits already marked.
 */
#include "classes.h"

namespace fx {

StencilClasses::Face StencilClasses::Saved(GLenum face) {
  const bool front = face == GL_FRONT;
  Face f{};
  glGetIntegerv(front ? GL_STENCIL_FUNC : GL_STENCIL_BACK_FUNC, &f.func);
  glGetIntegerv(front ? GL_STENCIL_REF : GL_STENCIL_BACK_REF, &f.ref);
  glGetIntegerv(front ? GL_STENCIL_VALUE_MASK : GL_STENCIL_BACK_VALUE_MASK, &f.valueMask);
  glGetIntegerv(front ? GL_STENCIL_WRITEMASK : GL_STENCIL_BACK_WRITEMASK, &f.writeMask);
  glGetIntegerv(front ? GL_STENCIL_FAIL : GL_STENCIL_BACK_FAIL, &f.fail);
  glGetIntegerv(front ? GL_STENCIL_PASS_DEPTH_FAIL : GL_STENCIL_BACK_PASS_DEPTH_FAIL, &f.depthFail);
  glGetIntegerv(front ? GL_STENCIL_PASS_DEPTH_PASS : GL_STENCIL_BACK_PASS_DEPTH_PASS, &f.depthPass);
  return f;
}

void StencilClasses::Restore(GLenum face, const Face& f) {
  glStencilFuncSeparate(face, static_cast<GLenum>(f.func), f.ref, static_cast<GLuint>(f.valueMask));
  glStencilMaskSeparate(face, static_cast<GLuint>(f.writeMask));
  glStencilOpSeparate(face, static_cast<GLenum>(f.fail), static_cast<GLenum>(f.depthFail),
                      static_cast<GLenum>(f.depthPass));
}

StencilClasses::StencilClasses(const ffgl::StencilBuffer& stencil) {
  // Stencil only: without a depth attachment a depth test the host left on passes everything.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil.GetID());
  // Saved with a stencil buffer bound: the GL answers the references clamped to the bound
  // framebuffer's stencil bits, which would be 0 without one.
  enabled_ = glIsEnabled(GL_STENCIL_TEST);
  front_ = Saved(GL_FRONT);
  back_ = Saved(GL_BACK);
  glGetBooleanv(GL_COLOR_WRITEMASK, colourMask_);
  glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &clearValue_);
  glEnable(GL_STENCIL_TEST);
  // The write mask is opened to all eight bits first, since the clear obeys the stencil write
  // mask.
  glStencilMask(0xFF);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
}

StencilClasses::~StencilClasses() {
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  Restore(GL_FRONT, front_);
  Restore(GL_BACK, back_);
  glColorMask(colourMask_[0], colourMask_[1], colourMask_[2], colourMask_[3]);
  glClearStencil(clearValue_);
  // The stencil test is turned off again only where it was off before.
  if (!enabled_) glDisable(GL_STENCIL_TEST);
}

void StencilClasses::Mark(GLuint bit) {
  bits_ |= bit;
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glStencilFunc(GL_ALWAYS, static_cast<GLint>(bit), 0xFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  // The write mask limits GL_REPLACE to this one bit, so bits set by earlier marks stay.
  glStencilMask(bit);
}

void StencilClasses::Select(GLuint value) {
  glColorMask(colourMask_[0], colourMask_[1], colourMask_[2], colourMask_[3]);
  glStencilFunc(GL_EQUAL, static_cast<GLint>(value), bits_);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  // Stencil writes are off, so the classes stay the same through every class draw.
  glStencilMask(0);
}

}  // namespace fx
