#include "dispatch.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame_state.h"
#include "gl.h"
#include "gl_context_key.h"
#include "log.h"

namespace ffgl {
namespace {

// The FFGL a host initialised with. The parameter queries carry no instance, so one convention
// holds for every caller in the process: the first initialise fixes it for the library's life.
enum class Session { kNone, kFfgl1, kFfgl2 };

// Process-wide state of the loaded library. A host may call from several threads at once, one
// per output, each with a context of its own: the lock covers everything here but the loader, and
// is never held across a GL call or a call into an instance that draws.
struct State {
  std::mutex mutex;
  Session session = Session::kNone;
  std::unique_ptr<CFFGLPlugin> defaults;
  // Each live instance holds the context it was made in.
  std::map<const CFFGLPlugin*, ContextHold> live;
  FFLogCallback logCallback = nullptr;
  // Strings handed to the host stay valid for the life of the library.
  std::set<std::string> strings;
  std::once_flag loader;
  bool loaderOk = false;
};

State& S() {
  static State state;
  return state;
}

FFMixed U(FFUInt32 v) {
  FFMixed m;
  m.PointerValue = nullptr;  // the upper half is defined too
  m.UIntValue = v;
  return m;
}

FFMixed P(const void* p) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}

FFMixed F(float v) {
  FFUInt32 bits;
  std::memcpy(&bits, &v, sizeof bits);
  return U(bits);
}

float AsFloat(FFUInt32 bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

const FFMixed kFailure = U(kFail);
const FFMixed kInstantiateFailure = P(reinterpret_cast<void*>(static_cast<uintptr_t>(kFail)));

// Keep, Defaults, Live and DefaultParam are called with the state locked.
const char* Keep(const std::string& text) { return S().strings.insert(text).first->c_str(); }

// A 1.x host, and an FFGL 2.1 host reading the fixed field, copies 16 bytes of a name whatever
// the session: zero-padded to at least that, nothing of the process's memory goes with it.
const char* KeepName(std::string name) {
  if (name.size() < kFfgl1NameBytes) name.resize(kFfgl1NameBytes, '\0');
  return Keep(name);
}

CFFGLPlugin* Defaults(const PluginDescription& plugin) {
  State& s = S();
  if (!s.defaults) {
    CFFGLPlugin* made = nullptr;
    if (plugin.factory(&made) != kSuccess || !made) return nullptr;
    s.defaults.reset(made);
  }
  return s.defaults.get();
}

CFFGLPlugin* Live(FFInstanceID instance) {
  auto* p = static_cast<CFFGLPlugin*>(instance);
  return p && S().live.count(p) ? p : nullptr;
}

const ffglqs::Param* DefaultParam(const PluginDescription& plugin, FFUInt32 index) {
  CFFGLPlugin* d = Defaults(plugin);
  return d ? d->GetParam(index) : nullptr;
}

// GLEW once per process; a second thread instantiating meanwhile waits for the first's answer.
// Debian's GLEW is built for GLX: under an EGL context it loads the entry points and then reports
// that it found no GLX display, which is fine for us.
bool LoadGl() {
  State& s = S();
  std::call_once(s.loader, [&s] {
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
    s.loaderOk = (status == GLEW_OK || status == GLEW_ERROR_NO_GLX_DISPLAY) && glCreateProgram &&
                 glGenFramebuffers && glGenVertexArrays;
    TakeGlErrors();  // glewInit may leave a harmless error behind
  });
  return s.loaderOk;
}

FFMixed Instantiate(const PluginDescription& plugin, const FFGLViewportStruct* viewport) {
  if (!viewport) return kInstantiateFailure;
  State& s = S();
  std::vector<float> values;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    CFFGLPlugin* defaults = Defaults(plugin);
    if (!defaults) return kInstantiateFailure;
    for (size_t i = 0; i < defaults->GetNumParams(); ++i) values.push_back(defaults->GetParam(i)->GetDefault());
  }
  CFFGLPlugin* made = nullptr;
  if (plugin.factory(&made) != kSuccess || !made) return kInstantiateFailure;
  std::unique_ptr<CFFGLPlugin> instance(made);
  for (size_t i = 0; i < values.size(); ++i) {
    ffglqs::Param* p = instance->GetParam(i);
    if (!p || !p->SetValue(values[i])) return kInstantiateFailure;
  }
  if (!LoadGl()) return kInstantiateFailure;
  if (instance->InitGL(*viewport) != kSuccess) return kInstantiateFailure;  // InitGL cleaned up
  try {
    ContextHold hold;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.live.emplace(instance.get(), std::move(hold));
  } catch (...) {
    instance->DeInitGL();  // an instance never handed out gives back what its set-up made
    throw;
  }
  return P(instance.release());
}

FFResult Deinstantiate(CFFGLPlugin* instance) {
  if (instance->IsConnected()) instance->Disconnect();
  instance->DeInitGL();
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.live.erase(instance);
  }
  delete instance;
  return kSuccess;
}

FFUInt32 Capability(FFUInt32 cap) {
  switch (cap) {
    case kCapProcessOpenGL: return kTrue;  // what 1.x hosts check; 2.x hosts never ask
    case kCapSetTime: return kTrue;
    case kCapMinInputFrames: return 1;
    case kCapMaxInputFrames: return 1;
    default: return kFalse;  // top-left orientation included
  }
}

Session SessionOf(const PluginDescription& plugin) { return plugin.ffgl1Only ? Session::kFfgl1 : S().session; }

// An initialise of the other kind than the first is refused: values one host sets would be read
// in the other's convention. De-initialising keeps the session, as another host may still use it.
// A library built for FFGL 1.6 hosts is in its 1.x session from the start. Called with the
// state locked.
FFMixed Initialise(const PluginDescription& plugin, Session session) {
  if (plugin.ffgl1Only && session != Session::kFfgl1) {
    const PluginInfoStruct& info = plugin.info;
    LogLine(std::string(info.PluginName, strnlen(info.PluginName, sizeof info.PluginName)) +
            ": refused the FFGL 2 handshake (code 34): this library is built for FFGL 1.6 hosts; "
            "FFGL 2 hosts load the one whose name does not end in -FFGL16");
    return kFailure;
  }
  State& s = S();
  if (s.session == Session::kNone) s.session = session;
  return U(s.session == session ? kSuccess : kFail);
}

// Copies at most maxToWrite characters, no terminator (the host cleared its buffer).
FFMixed WriteString(GetStringStruct* request, const std::string& text) {
  if (!request || !request->stringBuffer.address || request->stringBuffer.maxToWrite == 0) return kFailure;
  const size_t n = text.size() < request->stringBuffer.maxToWrite ? text.size() : request->stringBuffer.maxToWrite;
  std::memcpy(request->stringBuffer.address, text.data(), n);
  return U(kSuccess);
}

FFMixed Global(const PluginDescription& plugin, FFUInt32 code, FFMixed input, bool& handled) {
  handled = true;
  switch (code) {
    case kGetInfo: return P(&plugin.info);
    case kGetExtendedInfo: return P(&plugin.extended);
    case kInitialise: return Initialise(plugin, Session::kFfgl1);
    case kInitialiseV2: return Initialise(plugin, Session::kFfgl2);
    case kDeinitialise:
      S().defaults.reset();
      return U(kSuccess);
    case kGetPluginCaps: return U(Capability(input.UIntValue));
    case kGetPluginShortName:
    case kGetFileParameterExtension: return P(nullptr);
    case kGetSeparatorElementIndex: return kFailure;  // no separators
    case kGetNumParameters: {
      CFFGLPlugin* d = Defaults(plugin);
      return d ? U(static_cast<FFUInt32>(d->GetNumParams())) : kFailure;
    }
    case kGetParameterName: {
      const ffglqs::Param* p = DefaultParam(plugin, input.UIntValue);
      return P(p ? KeepName(p->GetName()) : nullptr);
    }
    case kGetParameterDefault: {
      const ffglqs::Param* p = DefaultParam(plugin, input.UIntValue);
      return p ? F(p->GetDefault()) : kFailure;
    }
    case kGetParameterType: {
      const ffglqs::Param* p = DefaultParam(plugin, input.UIntValue);
      return p ? U(p->GetType()) : kFailure;
    }
    case kGetParameterUsage: return DefaultParam(plugin, input.UIntValue) ? U(0) : kFailure;
    case kGetParameterVisibility: return DefaultParam(plugin, input.UIntValue) ? U(1) : kFailure;
    case kGetNumFileParameterExtensions:
    case kGetNumElementSeparators: return DefaultParam(plugin, input.UIntValue) ? U(0) : kFailure;
    case kGetNumParameterElements: {
      const ffglqs::Param* p = DefaultParam(plugin, input.UIntValue);
      if (!p) return kFailure;
      const size_t n = p->GetElements().size();
      return U(static_cast<FFUInt32>(n ? n : 1));  // a plain slider counts as one element
    }
    case kGetParameterElementName:
    case kGetParameterElementValue: {
      auto* request = static_cast<const GetParameterElementStruct*>(input.PointerValue);
      const ffglqs::Param* p = request ? DefaultParam(plugin, request->ParameterNumber) : nullptr;
      const bool ok = p && request->ElementNumber < p->GetElements().size();
      if (code == kGetParameterElementName) return P(ok ? Keep(p->GetElements()[request->ElementNumber]) : nullptr);
      return ok ? F(static_cast<float>(request->ElementNumber)) : kFailure;
    }
    case kGetRange: {
      auto* request = static_cast<GetRangeStruct*>(input.PointerValue);
      const ffglqs::Param* p = request ? DefaultParam(plugin, request->parameterNumber) : nullptr;
      if (!p) return kFailure;
      request->range = p->GetRange();
      return U(kSuccess);
    }
    case kGetParamGroup: {
      auto* request = static_cast<GetStringStruct*>(input.PointerValue);
      if (!request || !DefaultParam(plugin, request->parameterNumber)) return kFailure;
      return WriteString(request, "");
    }
    case kGetThumbnail: {
      if (auto* request = static_cast<GetThumbnailStruct*>(input.PointerValue)) {
        request->width = 0;
        request->height = 0;
      }
      return kFailure;  // no thumbnail
    }
    default: handled = false; return kFailure;
  }
}

// From the instance when there is one (display names may change per instance), else from the
// defaults instance, like every other parameter query.
FFMixed DisplayName(const CFFGLPlugin* from, FFMixed input) {
  auto* request = static_cast<GetStringStruct*>(input.PointerValue);
  const ffglqs::Param* p = request && from ? from->GetParam(request->parameterNumber) : nullptr;
  if (!p) return kFailure;
  return WriteString(request, p->GetDisplayName());
}

// The parameter answers of a 1.x session: values travel as 0 ... 1 (display texts still show the
// value itself), an option is a standard parameter whose value picks an element, there are no
// elements or ranges, and a name is cut to the 16 bytes a 1.x host reads. `handled`
// is false for the codes a 1.x session answers as 2.x does.
FFMixed Ffgl1Parameter(const PluginDescription& plugin, FFUInt32 code, FFMixed input, CFFGLPlugin* live,
                       bool& handled) {
  handled = true;
  switch (code) {
    case kGetParameterName: {
      const ffglqs::Param* p = DefaultParam(plugin, input.UIntValue);
      return P(p ? KeepName(p->GetName().substr(0, kFfgl1NameBytes)) : nullptr);
    }
    case kGetParameterType: {
      const ffglqs::Param* p = DefaultParam(plugin, input.UIntValue);
      return p ? U(p->GetType() == kTypeOption ? FFUInt32{kTypeStandard} : p->GetType()) : kFailure;
    }
    case kGetParameterDefault: {
      const ffglqs::Param* p = DefaultParam(plugin, input.UIntValue);
      return p ? F(p->ToUnit(p->GetDefault())) : kFailure;
    }
    case kGetRange: {
      auto* request = static_cast<GetRangeStruct*>(input.PointerValue);
      if (!request || !DefaultParam(plugin, request->parameterNumber)) return kFailure;
      request->range = {0.0f, 1.0f};
      return U(kSuccess);
    }
    case kGetNumParameterElements: return DefaultParam(plugin, input.UIntValue) ? U(1) : kFailure;
    case kGetParameterElementName: return P(nullptr);
    case kGetParameterElementValue: return kFailure;
    case kSetParameter: {
      auto* request = static_cast<const SetParameterStruct*>(input.PointerValue);
      ffglqs::Param* p = live && request ? live->GetParam(request->ParameterNumber) : nullptr;
      const float unit = p ? AsFloat(request->NewParameterValue.UIntValue) : 0.0f;
      // Outside 0 ... 1 is clamped; NaN and infinities are refused, as in a 2.x session.
      if (!p || !std::isfinite(unit) || !p->SetValue(p->FromUnit(unit))) return kFailure;
      return U(kSuccess);
    }
    case kGetParameter: {
      const ffglqs::Param* p = live ? live->GetParam(input.UIntValue) : nullptr;
      return p ? F(p->ToUnit(p->GetValue())) : kFailure;
    }
    default: handled = false; return kFailure;
  }
}

bool NeedsGl(FFUInt32 code) { return code == kInstantiateGL || code == kDeinstantiateGL || code == kProcessOpenGL; }

FFMixed ForInstance(FFUInt32 code, FFMixed input, CFFGLPlugin* instance) {
  switch (code) {
    case kDeinstantiateGL: return U(Deinstantiate(instance));
    case kProcessOpenGL: {
      auto* frame = static_cast<const ProcessOpenGLStruct*>(input.PointerValue);
      if (!frame) return kFailure;
      if (!instance->IsConnected()) instance->Connect();
      return U(instance->ProcessOpenGL(*frame));
    }
    case kGetParameterDisplay: {
      const char* text = instance->DisplayText(input.UIntValue);
      return P(text);
    }
    case kSetParameter: {
      auto* request = static_cast<const SetParameterStruct*>(input.PointerValue);
      ffglqs::Param* p = request ? instance->GetParam(request->ParameterNumber) : nullptr;
      if (!p || !p->SetValue(AsFloat(request->NewParameterValue.UIntValue))) return kFailure;
      return U(kSuccess);
    }
    case kGetParameter: {
      const ffglqs::Param* p = instance->GetParam(input.UIntValue);
      return p ? F(p->GetValue()) : kFailure;
    }
    case kGetInputStatus: return input.UIntValue < instance->GetMaxInputs() ? U(kInputInUse) : kFailure;
    case kSetTime: {
      auto* seconds = static_cast<const double*>(input.PointerValue);
      // A time that is not finite would stay in the shader clock for good.
      if (!seconds || !std::isfinite(*seconds)) return kFailure;
      instance->SetTime(*seconds);
      return U(kSuccess);
    }
    case kSetBeatInfo: {
      auto* beat = static_cast<const SetBeatinfoStruct*>(input.PointerValue);
      if (!beat || !std::isfinite(beat->bpm) || !std::isfinite(beat->barPhase)) return kFailure;
      instance->SetBeatInfo(beat->bpm, beat->barPhase);
      return U(kSuccess);
    }
    case kSetHostInfo: {
      auto* info = static_cast<const SetHostinfoStruct*>(input.PointerValue);
      if (!info) return kFailure;
      instance->SetHostInfo(info->name, info->version);
      return U(kSuccess);
    }
    case kResize: {
      auto* viewport = static_cast<const FFGLViewportStruct*>(input.PointerValue);
      if (!viewport) return kFailure;
      instance->Resize(*viewport);
      return U(kSuccess);
    }
    case kConnect: instance->Connect(); return U(kSuccess);
    case kDisconnect: instance->Disconnect(); return U(kSuccess);
    case kSetSampleRate: return U(kSuccess);
    case kGetParameterEvents: {
      auto* request = static_cast<GetParamEventsStruct*>(input.PointerValue);
      if (!request) return kFailure;
      request->numEvents = 0;  // display names change without notifying the host
      return U(kSuccess);
    }
    default: return kFailure;  // 37 (no buffer parameters), 49 (top-left refused), unknown codes
  }
}

}  // namespace

void SetHostLogCallback(FFLogCallback callback) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.logCallback = callback;
}

#ifdef VEX_FUZZ_SEAM
void ResetSession() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.session = Session::kNone;
  s.defaults.reset();
  s.strings.clear();
}
#endif

FFMixed Dispatch(const PluginDescription& plugin, FFUInt32 code, FFMixed input, FFInstanceID instance) {
  try {
    // Without a current context GL calls go nowhere: the GLEW loader would fail for the rest
    // of the process, frames would report success for nothing drawn, GL objects would leak.
    if (NeedsGl(code) && !CurrentGlContext())
      return code == kInstantiateGL ? kInstantiateFailure : kFailure;
    // The context is held for the call: what a call makes in a context no instance holds yet
    // (a failed instantiation's) goes with the call.
    std::optional<ContextHold> hold;
    std::optional<ScopedFrameState> state;
    if (NeedsGl(code)) {
      hold.emplace();
      state.emplace();
    }
    if (code == kInstantiateGL) return Instantiate(plugin, static_cast<const FFGLViewportStruct*>(input.PointerValue));
    CFFGLPlugin* live = nullptr;
    {
      State& s = S();
      std::lock_guard<std::mutex> lock(s.mutex);
      bool handled = false;
      if (SessionOf(plugin) == Session::kFfgl1) {
        const FFMixed answer = Ffgl1Parameter(plugin, code, input, Live(instance), handled);
        if (handled) return answer;
      }
      const FFMixed answer = Global(plugin, code, input, handled);
      if (handled) return answer;
      live = Live(instance);
      if (code == kGetParamDisplayName) return DisplayName(live ? live : Defaults(plugin), input);
    }
    if (!live) return code == kGetParameterDisplay || code == kGetParameterElementName ? P(nullptr) : kFailure;
    return ForInstance(code, input, live);
  } catch (...) {
    // Nothing may unwind into the host. The scoped state of the call has been given back on the
    // way here: bindings, queries and conditional renders of ours are all scoped.
    return kFailure;
  }
}

}  // namespace ffgl
