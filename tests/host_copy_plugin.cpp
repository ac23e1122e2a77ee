// A stand-in FFGL 2 effect for the video tests: it copies its input to the output unchanged, so a
// render shows what the host did to the pictures, and appends every host time and beat it is
// given to the file named by VEX_CLOCK_LOG, so a test can read exactly what arrived.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstdlib>

#include "ffgl_abi.h"

namespace {

const PluginInfoStruct kInfo = {2, 1, {'T', 'C', 'P', 'Y'}, {'C', 'o', 'p', 'y'}, ffgl::kEffect};

struct Clock {
  double time = 0;
  SetBeatinfoStruct beat{};
};

FFMixed Value(FFUInt32 v) {
  FFMixed m;
  m.PointerValue = nullptr;
  m.UIntValue = v;
  return m;
}

FFMixed Pointer(const void* p) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}

// Blits the used part of the input onto the host's framebuffer and puts the bindings back.
FFUInt32 Copy(const ProcessOpenGLStruct& frame, const Clock& clock) {
  if (frame.numInputTextures < 1 || !frame.inputTextures[0]) return ffgl::kFail;
  const FFGLTextureStruct& input = *frame.inputTextures[0];
  GLint read = 0, draw = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  GLuint source = 0;
  glGenFramebuffers(1, &source);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, input.Handle, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frame.HostFBO);
  const GLint w = GLint(input.Width), h = GLint(input.Height);
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
  glDeleteFramebuffers(1, &source);
  if (const char* log = std::getenv("VEX_CLOCK_LOG")) {
    if (FILE* file = std::fopen(log, "a")) {
      std::fprintf(file, "%.17g %.9g %.9g\n", clock.time, double(clock.beat.bpm), double(clock.beat.barPhase));
      std::fclose(file);
    }
  }
  return ffgl::kSuccess;
}

FFMixed Answer(FFUInt32 code, FFMixed input, FFInstanceID instance) {
  Clock* clock = static_cast<Clock*>(instance);
  switch (code) {
    case ffgl::kGetInfo:
      return Pointer(&kInfo);
    case ffgl::kInitialiseV2:
    case ffgl::kDeinitialise:
      return Value(ffgl::kSuccess);
    case ffgl::kGetPluginCaps:
      return Value(input.UIntValue == ffgl::kCapSetTime || input.UIntValue == ffgl::kCapMinInputFrames ||
                           input.UIntValue == ffgl::kCapMaxInputFrames
                       ? 1u
                       : 0u);
    case ffgl::kGetNumParameters:
      return Value(0);
    case ffgl::kInstantiateGL:
      return Pointer(new Clock);
    case ffgl::kDeinstantiateGL:
      delete clock;
      return Value(ffgl::kSuccess);
    case ffgl::kSetTime:
      clock->time = *static_cast<const double*>(input.PointerValue);
      return Value(ffgl::kSuccess);
    case ffgl::kSetBeatInfo:
      clock->beat = *static_cast<const SetBeatinfoStruct*>(input.PointerValue);
      return Value(ffgl::kSuccess);
    case ffgl::kProcessOpenGL:
      return Value(Copy(*static_cast<const ProcessOpenGLStruct*>(input.PointerValue), *clock));
    default:
      return Value(ffgl::kFail);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) FFMixed plugMain(FFUInt32 code, FFMixed input,
                                                                   FFInstanceID instance) {
  return Answer(code, input, instance);
}
