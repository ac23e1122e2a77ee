// Coverage-guided fuzzing of plugMain as a careless host would call it: any sequence of function
// codes, instance handles (ours, none, stale, or pointers to anything), values (NaN, infinities,
// huge, negative, denormal) and records, with the GL context current or not.
//
// The pointers handed over are what any host hands over: valid records in host-owned memory,
// whose fields hold anything. Every call after which GL was current must hand the host's GL
// state back unchanged and leave no GL error; anything else stops the run.
//
// An input is one host's session: its first byte chooses the FFGL the host initialises with (even:
// FFGL 2, odd: 1.x), then a series of calls, each read front to back: a code byte, a handle byte,
// then the bytes the code's input needs. A missing byte reads 0, which always means the sane
// choice, so short inputs (and the seed corpus) describe ordinary host sessions. Each input starts
// from a fresh session (the dispatcher's seam, built into this target only), so what it does does
// not depend on the inputs run before it, and an input that fails fails when run alone.
#include <EGL/egl.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dispatch.h"
#include "ffgl_abi.h"
#include "gl_context.h"
#include "gl_helpers.h"
#include "image.h"

extern "C" FFMixed plugMain(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID);

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool Done() const { return p_ >= end_; }
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
  uint64_t U64() { return U32() | static_cast<uint64_t>(U32()) << 32; }

  // Values hosts send: 0 the sane one, then the awkward ones, then raw bits.
  float Float(float sane) {
    static const float awkward[] = {
        std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(),  -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::max(),       -std::numeric_limits<float>::max(),
        std::numeric_limits<float>::denorm_min(), -1e-40f, 0.0f, -0.0f, -1.0f, 0.5f, 1.0f, 2.0f, 3.0f, 1e9f};
    const uint8_t kind = Byte();
    if (kind == 0) return sane;
    if (kind <= 16) return awkward[kind - 1];
    if (kind < 128) return static_cast<float>(Byte()) / 64.0f;  // 0 ... 4 in steps
    const uint32_t bits = U32();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  double Double(double sane) {
    static const double awkward[] = {std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     -6.3e66,
                                     1e300,
                                     -1e300,
                                     std::numeric_limits<double>::denorm_min(),
                                     0.0,
                                     -1.0,
                                     57945.2,
                                     4097.5,
                                     1e15};
    const uint8_t kind = Byte();
    if (kind == 0) return sane;
    if (kind <= 12) return awkward[kind - 1];
    if (kind < 128) return sane + (kind - 64) * 0.25;
    const uint64_t bits = U64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // A size: 0 the sane one, near it, any small one, or any 32-bit value. Odd aspects make big
  // field grids and slow frames on llvmpipe, so they come less often.
  uint32_t Size(uint32_t sane) {
    const uint8_t kind = Byte();
    if (kind == 0) return sane;
    if (kind < 248) return sane + kind % 8;
    if (kind < 252) return Byte();
    return U32();
  }
  // A parameter, element or input index: mostly near the table, sometimes anything.
  uint32_t Index() {
    const uint8_t b = Byte();
    return b < 240 ? b % 40 : U32();
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// The host's output: wide, so that the field grid (480 wide, the viewport's aspect) stays small
// and a frame is quick.
constexpr FFUInt32 kWidth = 64, kHeight = 16;

// plugMain calls made by the fuzzed sessions, reported when the run ends.
uint64_t totalCalls = 0;

struct Gl {
  std::unique_ptr<vexhost::GlContext> context;
  EGLDisplay display = EGL_NO_DISPLAY;
  std::unique_ptr<vexhost::InputTexture> input;
  std::unique_ptr<vexhost::OutputTarget> output;
  FFInstanceID resident = nullptr;
};

FFMixed Pointer(void* p) {
  FFMixed m;
  m.PointerValue = p;
  return m;
}

FFMixed Value(FFUInt32 v) {
  FFMixed m;
  m.PointerValue = nullptr;
  m.UIntValue = v;
  return m;
}

[[noreturn]] void Stop(const std::string& what) {
  std::fprintf(stderr, "plugmain_fuzz: %s\n", what.c_str());
  std::abort();
}

// One context for the run, a host input texture and output framebuffer, and one instance that
// lives throughout (as the effect on another layer would): it keeps the shared programs built, so
// the fuzzed instances cost a frame, not a compile.
Gl& TheGl() {
  static Gl gl = [] {
    Gl g;
    std::string error;
    g.context = vexhost::GlContext::Create(error);
    if (!g.context) Stop(error);
    g.display = eglGetCurrentDisplay();
    g.input = std::make_unique<vexhost::InputTexture>(vexhost::Image(kWidth, kHeight, {40, 80, 120, 200}));
    g.output = std::make_unique<vexhost::OutputTarget>(kWidth, kHeight);
    FFGLViewportStruct viewport{0, 0, kWidth, kHeight};
    const FFMixed made = plugMain(18, Pointer(&viewport), nullptr);
    if (reinterpret_cast<uintptr_t>(made.PointerValue) == 0xFFFFFFFFu) Stop("the resident instance failed");
    g.resident = made.PointerValue;
    std::atexit([] { std::fprintf(stderr, "plugmain_fuzz: %llu plugMain calls\n", static_cast<unsigned long long>(totalCalls)); });
    return g;
  }();
  return gl;
}

// Host-owned memory the records live in; big and aligned enough for any of them.
struct alignas(16) Memory {
  uint8_t bytes[1024];
  FFGLTextureStruct textures[3];
  FFGLTextureStruct* textureList[3];
  ParamEventStruct events[16];
  char text[3][64];
};

struct Session {
  std::vector<FFInstanceID> made;  // instances this input created and has not destroyed
  FFInstanceID dead = nullptr;     // the last one destroyed
  double time = 0.0;
};

FFInstanceID Handle(uint8_t selector, Session& s, Memory& m) {
  switch (selector % 8) {
    case 0: return nullptr;
    case 5: return m.bytes + (selector >> 3);
    case 6: return s.dead;
    case 7: return reinterpret_cast<FFInstanceID>(static_cast<uintptr_t>(0xFFFFFFFFu));
    default: return s.made.empty() ? nullptr : s.made[(selector % 8 - 1) % s.made.size()];
  }
}

// The code's input: a value, or a record in host memory filled from the data.
FFMixed Input(FFUInt32 code, Reader& r, Session& s, Memory& m, bool nullRecord) {
  Gl& gl = TheGl();
  if (nullRecord) return Pointer(nullptr);
  void* at = m.bytes;
  switch (code) {
    case 8:
    case 37: {
      auto* set = static_cast<SetParameterElementValueStruct*>(at);
      std::memset(set, 0, sizeof *set);
      set->ParameterNumber = r.Index();
      if (code == 37) set->ElementNumber = r.Index();
      const float v = r.Float(0.5f);
      // Both records keep the value's union at offset 8.
      FFMixed* value = code == 8 ? &static_cast<SetParameterStruct*>(at)->NewParameterValue : &set->NewParameterValue;
      if (code == 8) static_cast<SetParameterStruct*>(at)->ParameterNumber = set->ParameterNumber;
      std::memcpy(&value->UIntValue, &v, sizeof v);
      return Pointer(at);
    }
    case 17: {
      auto* frame = static_cast<ProcessOpenGLStruct*>(at);
      const uint8_t shape = r.Byte();
      frame->numInputTextures = shape == 0 ? 1 : (shape < 200 ? shape % 4 : r.U32());
      frame->inputTextures = shape % 7 == 6 ? nullptr : m.textureList;
      frame->HostFBO = gl.output->framebuffer();
      for (int i = 0; i < 3; ++i) {
        FFGLTextureStruct& t = m.textures[i];
        t = gl.input->Record();
        const uint8_t kind = r.Byte();
        if (kind != 0 && kind < 100) {
          t.Width = r.Size(t.Width);
          t.Height = r.Size(t.Height);
          t.HardwareWidth = r.Size(t.HardwareWidth);
          t.HardwareHeight = r.Size(t.HardwareHeight);
        }
        if (kind >= 100 && kind < 150) t.Handle = r.Byte() % 2 ? r.U32() : 0;
        m.textureList[i] = kind >= 250 ? nullptr : &t;
      }
      return Pointer(at);
    }
    case 18:
    case 23: {
      auto* viewport = static_cast<FFGLViewportStruct*>(at);
      *viewport = {r.Size(0), r.Size(0), r.Size(kWidth), r.Size(kHeight)};
      return Pointer(at);
    }
    case 20: {
      s.time += 1.0 / 60;
      auto* time = static_cast<double*>(at);
      *time = r.Double(s.time);
      return Pointer(at);
    }
    case 35:
    case 36:
    case 44:
    case 48: {
      auto* two = static_cast<GetParameterElementStruct*>(at);
      two->ParameterNumber = r.Index();
      two->ElementNumber = r.Index();
      return Pointer(at);
    }
    case 38: {
      auto* beat = static_cast<SetBeatinfoStruct*>(at);
      beat->bpm = r.Float(120.0f);
      beat->barPhase = r.Float(0.25f);
      return Pointer(at);
    }
    case 39: {
      auto* info = static_cast<SetHostinfoStruct*>(at);
      for (int i = 0; i < 2; ++i) {
        const uint8_t length = r.Byte() % 64;
        for (uint8_t k = 0; k < length; ++k) m.text[i][k] = static_cast<char>(r.Byte() | 1);
        m.text[i][length < 63 ? length : 63] = '\0';
      }
      info->name = r.Byte() % 5 == 4 ? nullptr : m.text[0];
      info->version = r.Byte() % 5 == 4 ? nullptr : m.text[1];
      return Pointer(at);
    }
    case 41: {
      auto* range = static_cast<GetRangeStruct*>(at);
      range->parameterNumber = r.Index();
      return Pointer(at);
    }
    case 42: {
      auto* thumbnail = static_cast<GetThumbnailStruct*>(at);
      thumbnail->width = r.U32();
      thumbnail->height = r.U32();
      thumbnail->rgbaPixelBuffer = r.Byte() % 2 ? m.text[2] : nullptr;
      return Pointer(at);
    }
    case 46: {
      auto* request = static_cast<GetParamEventsStruct*>(at);
      request->numEvents = r.Byte() % 17;  // within the host's array
      request->events = r.Byte() % 2 ? m.events : nullptr;
      return Pointer(at);
    }
    case 50:
    case 51: {
      auto* request = static_cast<GetStringStruct*>(at);
      request->parameterNumber = r.Index();
      request->stringBuffer.address = r.Byte() % 5 == 4 ? nullptr : m.text[2];
      request->stringBuffer.maxToWrite = r.Byte() % 64;  // never more than the buffer holds
      return Pointer(at);
    }
    default: {
      // A value code; a pointer where a value belongs reads as a large value.
      const uint8_t kind = r.Byte();
      if (kind < 200) return Value(kind < 100 ? kind % 40 : r.U32());
      return Pointer(m.bytes + kind);
    }
  }
}

bool NeedsGl(FFUInt32 code) { return code == 17 || code == 18 || code == 19; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gl& gl = TheGl();
  Reader r(data, size);
  ffgl::ResetSession();
  const FFUInt32 initialise = r.Byte() % 2 ? ffgl::kInitialise : ffgl::kInitialiseV2;
  if (plugMain(initialise, Value(0), nullptr).UIntValue != ffgl::kSuccess) Stop("a fresh session refused its initialise");
  ++totalCalls;
  Session s;
  Memory m;
  std::memset(&m, 0, sizeof m);
  for (int calls = 0; calls < 64 && !r.Done(); ++calls) {
    const uint8_t c = r.Byte();
    const FFUInt32 code = c < 0xF0 ? c % 56 : r.U32();
    const uint8_t flags = r.Byte();
    const FFInstanceID instance = Handle(flags & 0x3F, s, m);
    const bool noContext = flags & 0x80;
    const FFMixed input = Input(code, r, s, m, (flags & 0x40) != 0);

    const bool checked = !noContext && NeedsGl(code);
    vexhost::GlStateSnapshot before;
    if (checked) {
      gl.output->Bind();
      before = vexhost::GlStateSnapshot::Capture();
    }
    if (noContext) eglMakeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    const FFMixed answer = plugMain(code, input, instance);
    ++totalCalls;
    if (noContext) {
      gl.context->MakeCurrent();
    } else if (checked) {
      const std::string diff = before.Diff(vexhost::GlStateSnapshot::Capture());
      if (!diff.empty()) Stop("GL state not handed back after code " + std::to_string(code) + ":\n" + diff);
      if (const GLenum error = glGetError()) Stop("GL error left after code " + std::to_string(code) + ": " + std::to_string(error));
    }

    const bool failed = answer.PointerValue == nullptr || reinterpret_cast<uintptr_t>(answer.PointerValue) == 0xFFFFFFFFu;
    if (code == 18 && !failed) s.made.push_back(answer.PointerValue);
    if (code == 19 && answer.UIntValue == 0) {
      for (size_t i = 0; i < s.made.size(); ++i)
        if (s.made[i] == instance) s.made.erase(s.made.begin() + static_cast<long>(i));
      s.dead = instance;
    }
  }
  // The session ends as a host's does: every instance it made is destroyed.
  for (FFInstanceID instance : s.made) {
    if (plugMain(19, Value(0), instance).UIntValue != 0) Stop("an instance refused to go");
    ++totalCalls;
  }
  return 0;
}
