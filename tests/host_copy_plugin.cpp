// A stand-in FFGL 2 effect for the video tests: it copies its input to the output unchanged, so a
// render shows what the host did to the pictures, and appends every host time and beat it is
// given to the file named by VEX_CLOCK_LOG, so a test can read exactly what arrived.
// Its parameters are of every kind a host's panel shows, and all at their defaults leave the copy
// as it is: a coloured border (standard and option), a mirror (boolean), a white flash (event), a
// caption (text, only kept) and a switch that fails every frame (boolean). Another switch leaves
// blending on after each frame, as a plug-in that does not restore the host's GL state. It
// refuses to be instantiated 13 pixels wide, as a plug-in may refuse a size.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ffgl_abi.h"

namespace {

const PluginInfoStruct kInfo = {2, 1, {'T', 'C', 'P', 'Y'}, {'C', 'o', 'p', 'y'}, ffgl::kEffect};

enum Param : FFUInt32 { kBorder, kColour, kMirror, kFlash, kCaption, kFail, kLeaveBlend, kParams };
const char* const kNames[kParams] = {"Border", "Colour", "Mirror", "Flash", "Caption", "Fail", "Leave_Blend"};
const FFUInt32 kTypes[kParams] = {ffgl::kTypeStandard, ffgl::kTypeOption,  ffgl::kTypeBoolean, ffgl::kTypeEvent,
                                  ffgl::kTypeText,     ffgl::kTypeBoolean, ffgl::kTypeBoolean};
const char* const kColours[] = {"Red", "Green", "Blue"};
constexpr float kBorderMax = 0.5f;  // of the picture's height
constexpr FFUInt32 kRefusedWidth = 13;

struct Clock {
  double time = 0;
  SetBeatinfoStruct beat{};
  float values[kParams] = {};
  std::string caption = "copy";
};

FFUInt32 Bits(float f) {
  FFUInt32 u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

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
  if (frame.numInputTextures < 1 || !frame.inputTextures[0] || clock.values[kFail] >= 0.5f) return ffgl::kFail;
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
  if (clock.values[kMirror] >= 0.5f)
    glBlitFramebuffer(0, 0, w, h, w, 0, 0, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  else
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  const GLint border = GLint(clock.values[kBorder] * float(h));
  if (border > 0 || clock.values[kFlash] >= 0.5f) {
    GLfloat clear[4];
    GLint box[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glGetIntegerv(GL_SCISSOR_BOX, box);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    if (clock.values[kFlash] >= 0.5f) {
      glDisable(GL_SCISSOR_TEST);
      glClearColor(1, 1, 1, 1);
      glClear(GL_COLOR_BUFFER_BIT);
    } else {
      const int colour = int(clock.values[kColour] + 0.5f);
      glClearColor(colour == 0, colour == 1, colour == 2, 1);
      glEnable(GL_SCISSOR_TEST);
      const GLint strips[4][4] = {{0, 0, w, border}, {0, h - border, w, border}, {0, 0, border, h}, {w - border, 0, border, h}};
      for (const auto& strip : strips) {
        glScissor(strip[0], strip[1], strip[2], strip[3]);
        glClear(GL_COLOR_BUFFER_BIT);
      }
    }
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glScissor(box[0], box[1], box[2], box[3]);
    if (!scissor) glDisable(GL_SCISSOR_TEST);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
  glDeleteFramebuffers(1, &source);
  if (clock.values[kLeaveBlend] >= 0.5f) glEnable(GL_BLEND);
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
      return Value(kParams);
    case ffgl::kGetParameterName:
      return Pointer(input.UIntValue < kParams ? kNames[input.UIntValue] : nullptr);
    case ffgl::kGetParameterType:
      return Value(input.UIntValue < kParams ? kTypes[input.UIntValue] : ffgl::kFail);
    case ffgl::kGetParameterDefault:
      if (input.UIntValue == kCaption) return Pointer("copy");
      return Value(input.UIntValue < kParams ? Bits(0.0f) : ffgl::kFail);
    case ffgl::kGetRange: {
      auto* range = static_cast<GetRangeStruct*>(input.PointerValue);
      if (range->parameterNumber == kBorder) range->range = {0.0f, kBorderMax};
      if (range->parameterNumber == kColour) range->range = {0.0f, 2.0f};
      return Value(ffgl::kSuccess);
    }
    case ffgl::kGetNumParameterElements:
      return Value(input.UIntValue == kColour ? 3 : 1);
    case ffgl::kGetParameterElementName: {
      const auto* which = static_cast<const GetParameterElementStruct*>(input.PointerValue);
      return which->ParameterNumber == kColour && which->ElementNumber < 3 ? Pointer(kColours[which->ElementNumber])
                                                                           : Pointer(nullptr);
    }
    case ffgl::kGetParameterElementValue: {
      const auto* which = static_cast<const GetParameterElementStruct*>(input.PointerValue);
      return Value(which->ElementNumber < 3 ? Bits(float(which->ElementNumber)) : ffgl::kFail);
    }
    case ffgl::kSetParameter: {
      const auto* change = static_cast<const SetParameterStruct*>(input.PointerValue);
      if (change->ParameterNumber >= kParams) return Value(ffgl::kFail);
      if (change->ParameterNumber == kCaption) {
        const char* text = static_cast<const char*>(change->NewParameterValue.PointerValue);
        clock->caption = text ? text : "";
      } else {
        std::memcpy(&clock->values[change->ParameterNumber], &change->NewParameterValue.UIntValue, sizeof(float));
      }
      return Value(ffgl::kSuccess);
    }
    case ffgl::kGetParameter:
      if (input.UIntValue == kCaption) return Pointer(clock->caption.c_str());
      return Value(input.UIntValue < kParams ? Bits(clock->values[input.UIntValue]) : ffgl::kFail);
    case ffgl::kInstantiateGL:
      if (static_cast<const FFGLViewportStruct*>(input.PointerValue)->width == kRefusedWidth) return Pointer(nullptr);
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
