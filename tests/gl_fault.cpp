#include "gl_fault.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace glfault {
namespace {
GLenum format = 0;
int skip = 0;
int count = 0;
int refused = 0;
Size lastRefused;
bool poison = std::getenv("VEX_POISON_TEXTURES") != nullptr;
bool failRenderbuffers = false;
int refusedRenderbuffers = 0;
bool throwArmed = false;
Inside throwWhere = Inside::ConditionalRender;
int conditionalDepth = 0;  // conditional renders begun and not ended, as the GL saw the calls
int occlusionDepth = 0;    // occlusion queries likewise
long errorAnswers = 0;
long errorsAnswered = 0;
bool refuseStencilFramebuffers = false;
int refusedFramebuffers = 0;
const char* countedUniform = nullptr;
GLuint64 countedSamples = 0;
int uncountedDraws = 0;
GLuint sampleQuery = 0;

// The poison for a texture image of `width` x `height` texels of `components` each, or nothing
// for a type the tests do not make.
std::vector<unsigned char> Poison(GLenum type, int components, GLsizei width, GLsizei height) {
  const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(components);
  std::vector<unsigned char> bytes;
  if (type == GL_FLOAT) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    bytes.resize(texels * sizeof nan);
    for (size_t i = 0; i < texels; ++i) std::memcpy(&bytes[i * sizeof nan], &nan, sizeof nan);
  } else if (type == GL_HALF_FLOAT) {
    const uint16_t nan = 0x7E00;
    bytes.resize(texels * sizeof nan);
    for (size_t i = 0; i < texels; ++i) std::memcpy(&bytes[i * sizeof nan], &nan, sizeof nan);
  } else if (type == GL_UNSIGNED_BYTE) {
    static const unsigned char magenta[4] = {255, 0, 255, 255};
    bytes.resize(texels);
    for (size_t i = 0; i < texels; ++i) bytes[i] = magenta[i % static_cast<size_t>(components)];
  }
  return bytes;
}

int Components(GLenum fmt) {
  switch (fmt) {
    case GL_RGBA: return 4;
    case GL_RGB: return 3;
    case GL_RG: return 2;
    case GL_RED: return 1;
    default: return 0;
  }
}

GLint Get(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

int throwAtLink = 0;
int links = 0;
using LinkProgram = void(GLAPIENTRY*)(GLuint);
LinkProgram realLinkProgram = nullptr;

void GLAPIENTRY ThrowingLinkProgram(GLuint program) {
  if (++links == throwAtLink) throw std::bad_alloc();
  realLinkProgram(program);
}

using RenderbufferStorage = void(GLAPIENTRY*)(GLenum, GLenum, GLsizei, GLsizei);
RenderbufferStorage realRenderbufferStorage = nullptr;
using BeginConditionalRender = void(GLAPIENTRY*)(GLuint, GLenum);
BeginConditionalRender realBeginConditionalRender = nullptr;
using EndConditionalRender = void(GLAPIENTRY*)();
EndConditionalRender realEndConditionalRender = nullptr;
using BeginQuery = void(GLAPIENTRY*)(GLenum, GLuint);
BeginQuery realBeginQuery = nullptr;
using EndQuery = void(GLAPIENTRY*)(GLenum);
EndQuery realEndQuery = nullptr;

bool Occlusion(GLenum target) {
  return target == GL_SAMPLES_PASSED || target == GL_ANY_SAMPLES_PASSED ||
         target == GL_ANY_SAMPLES_PASSED_CONSERVATIVE;
}

// The depths count calls, not what the GL accepted: they are read only while the plug-in draws.
void GLAPIENTRY CountingBeginConditionalRender(GLuint id, GLenum mode) {
  ++conditionalDepth;
  realBeginConditionalRender(id, mode);
}
void GLAPIENTRY CountingEndConditionalRender() {
  --conditionalDepth;
  realEndConditionalRender();
}
void GLAPIENTRY CountingBeginQuery(GLenum target, GLuint id) {
  if (Occlusion(target)) ++occlusionDepth;
  realBeginQuery(target, id);
}
void GLAPIENTRY CountingEndQuery(GLenum target) {
  if (Occlusion(target)) --occlusionDepth;
  realEndQuery(target);
}

void GLAPIENTRY RefusingRenderbufferStorage(GLenum target, GLenum internalformat, GLsizei width, GLsizei height) {
  if (failRenderbuffers) {
    ++refusedRenderbuffers;
    width = -1;
  }
  realRenderbufferStorage(target, internalformat, width, height);
}

using CheckFramebufferStatus = GLenum(GLAPIENTRY*)(GLenum);
CheckFramebufferStatus realCheckFramebufferStatus = nullptr;

GLenum GLAPIENTRY RefusingCheckFramebufferStatus(GLenum target) {
  const GLenum status = realCheckFramebufferStatus(target);
  if (!refuseStencilFramebuffers || status != GL_FRAMEBUFFER_COMPLETE) return status;
  // Only a framebuffer object has a stencil attachment point to ask about.
  if (Get(target == GL_READ_FRAMEBUFFER ? GL_READ_FRAMEBUFFER_BINDING : GL_DRAW_FRAMEBUFFER_BINDING) == 0)
    return status;
  GLint type = GL_NONE;
  glGetFramebufferAttachmentParameteriv(target, GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
  if (type != GL_RENDERBUFFER) return status;
  ++refusedFramebuffers;
  return GL_FRAMEBUFFER_UNSUPPORTED;
}
}  // namespace

void FailTextures(GLenum internalFormat, int skipFirst, int failCount) {
  format = internalFormat;
  skip = skipFirst;
  count = failCount;
  refused = 0;
  lastRefused = {};
}

void Reset() { count = 0; }
int Refused() { return refused; }
Size LastRefused() { return lastRefused; }
void PoisonTextures(bool on) { poison = on; }
bool Poisoning() { return poison; }
void FailRenderbuffers(bool on) { failRenderbuffers = on; }
int RefusedRenderbuffers() { return refusedRenderbuffers; }
void ThrowInside(Inside where) {
  throwArmed = true;
  throwWhere = where;
  conditionalDepth = occlusionDepth = 0;
}
bool ThrowArmed() { return throwArmed; }
void ThrowAtLink(int n) {
  throwAtLink = n;
  links = 0;
}
int Links() { return links; }
void AnswerErrors(long count) {
  errorAnswers = count;
  errorsAnswered = 0;
}
long ErrorsAnswered() { return errorsAnswered; }
void RefuseStencilFramebuffers(bool on) { refuseStencilFramebuffers = on; }
int RefusedFramebuffers() { return refusedFramebuffers; }

void CountSamples(const char* uniform) {
  countedUniform = uniform;
  countedSamples = 0;
  uncountedDraws = 0;
  if (!uniform && sampleQuery) {
    glDeleteQueries(1, &sampleQuery);
    sampleQuery = 0;
  }
}
GLuint64 CountedSamples() { return countedSamples; }
int UncountedDraws() { return uncountedDraws; }

}  // namespace glfault

// A refused creation is passed on with an invalid size, so the GL itself records the error the
// plug-in has to notice, exactly as when the driver is out of memory. A poisoned one is passed on
// with the poison as its data, the unpacking state set to read it as laid out and then put back.
extern "C" void glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                             GLint border, GLenum fmt, GLenum type, const void* pixels) {
  using Fn = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glTexImage2D"));
  using namespace glfault;
  if (!pixels && count > 0 && (format == 0 || static_cast<GLint>(format) == internalformat)) {
    if (skip > 0) {
      --skip;
    } else {
      --count;
      ++refused;
      lastRefused = {width, height};
      width = -1;
    }
  }
  // Without data and without a pixel unpack buffer (whose offset 0 `pixels` would then be).
  if (!pixels && poison && target == GL_TEXTURE_2D && width > 0 && height > 0 &&
      Get(GL_PIXEL_UNPACK_BUFFER_BINDING) == 0) {
    const std::vector<unsigned char> fill = Poison(type, Components(fmt), width, height);
    if (!fill.empty()) {
      const GLenum names[] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS};
      GLint saved[4];
      for (int i = 0; i < 4; ++i) saved[i] = Get(names[i]);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
      real(target, level, internalformat, width, height, border, fmt, type, fill.data());
      for (int i = 0; i < 4; ++i) glPixelStorei(names[i], saved[i]);
      return;
    }
  }
  real(target, level, internalformat, width, height, border, fmt, type, pixels);
}


// GLEW loads the GL entry points through this (the library is built for GLX, and loads them so
// under an EGL context too); the renderbuffer storage and the completeness check it is given can
// then be made to refuse, and a link to throw.
using ProcAddress = void (*)();
extern "C" ProcAddress glXGetProcAddressARB(const GLubyte* name) {
  using Fn = ProcAddress (*)(const GLubyte*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glXGetProcAddressARB"));
  const ProcAddress found = real ? real(name) : nullptr;
  if (!found) return found;
  using namespace glfault;
  const char* text = reinterpret_cast<const char*>(name);
  if (std::strcmp(text, "glRenderbufferStorage") == 0) {
    realRenderbufferStorage = reinterpret_cast<RenderbufferStorage>(found);
    return reinterpret_cast<ProcAddress>(&RefusingRenderbufferStorage);
  }
  if (std::strcmp(text, "glLinkProgram") == 0) {
    realLinkProgram = reinterpret_cast<LinkProgram>(found);
    return reinterpret_cast<ProcAddress>(&ThrowingLinkProgram);
  }
  if (std::strcmp(text, "glBeginConditionalRender") == 0) {
    realBeginConditionalRender = reinterpret_cast<BeginConditionalRender>(found);
    return reinterpret_cast<ProcAddress>(&CountingBeginConditionalRender);
  }
  if (std::strcmp(text, "glEndConditionalRender") == 0) {
    realEndConditionalRender = reinterpret_cast<EndConditionalRender>(found);
    return reinterpret_cast<ProcAddress>(&CountingEndConditionalRender);
  }
  if (std::strcmp(text, "glBeginQuery") == 0) {
    realBeginQuery = reinterpret_cast<BeginQuery>(found);
    return reinterpret_cast<ProcAddress>(&CountingBeginQuery);
  }
  if (std::strcmp(text, "glEndQuery") == 0) {
    realEndQuery = reinterpret_cast<EndQuery>(found);
    return reinterpret_cast<ProcAddress>(&CountingEndQuery);
  }
  if (found && std::strcmp(reinterpret_cast<const char*>(name), "glCheckFramebufferStatus") == 0) {
    glfault::realCheckFramebufferStatus = reinterpret_cast<glfault::CheckFramebufferStatus>(found);
    return reinterpret_cast<ProcAddress>(&glfault::RefusingCheckFramebufferStatus);
  }
  return found;
}

// An armed throw leaves before the GL sees the draw, as an exception inside the plug-in's own code
// would (the throw itself is the test's, through the plug-in's frames). A counted draw is
// bracketed by a samples-passed query, read back at once.
extern "C" void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  using Fn = void (*)(GLenum, GLint, GLsizei);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glDrawArrays"));
  using namespace glfault;
  const int depth = throwWhere == Inside::ConditionalRender ? conditionalDepth : occlusionDepth;
  if (throwArmed && depth > 0) {
    throwArmed = false;
    throw std::bad_alloc();
  }
  const GLint program = countedUniform ? Get(GL_CURRENT_PROGRAM) : 0;
  if (!program || glGetUniformLocation(static_cast<GLuint>(program), countedUniform) < 0) {
    real(mode, first, count);
    return;
  }
  GLint busy = 0;
  for (GLenum target : {GL_SAMPLES_PASSED, GL_ANY_SAMPLES_PASSED}) {
    GLint active = 0;
    glGetQueryiv(target, GL_CURRENT_QUERY, &active);
    busy |= active;
  }
  if (busy) {
    ++uncountedDraws;
    real(mode, first, count);
    return;
  }
  if (!sampleQuery) glGenQueries(1, &sampleQuery);
  glBeginQuery(GL_SAMPLES_PASSED, sampleQuery);
  real(mode, first, count);
  glEndQuery(GL_SAMPLES_PASSED);
  GLuint64 samples = 0;
  glGetQueryObjectui64v(sampleQuery, GL_QUERY_RESULT, &samples);
  countedSamples += samples;
}

extern "C" GLenum glGetError() {
  using Fn = GLenum (*)();
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glGetError"));
  using namespace glfault;
  if (errorAnswers > 0) {
    --errorAnswers;
    ++errorsAnswered;
    return GL_OUT_OF_MEMORY;
  }
  return real();
}
