/*
 * Drives an FFGL plug-in library through its function codes: loading and handshaking, reading its
 * parameter table, creating instances and sending them time, beat, parameters and frames.
 * Host::Load calls code 0 for identity and then initialises the plug-in. FFGL 1.6 requires the
 * OpenGL capability and may read the parameter table before or after initialising, while FFGL 2
 * uses the version-2 handshake. Instances come from Host::Instantiate, and each one keeps a
 * reference to the Host's PluginLibrary, so the Host must outlive its instances. Every answer is
 * an FFMixed union. Numeric answers are read through its 32-bit unsigned member, and pointer
 * answers are checked against null and against the failure code.
 */
#include "host.h"

#include <cstdint>
#include <cstring>

namespace vexhost {

namespace {

// Anything beyond these is a plug-in answering garbage, not a real table.
constexpr FFUInt32 kMaxParams = 4096;
constexpr FFUInt32 kMaxElements = 4096;
constexpr size_t kNameField = 16;  // an FFGL 2.1 parameter name's field
constexpr size_t kMaxName = 256;   // the longest parameter name of later versions read

// Reads the answer's 32-bit unsigned member, which holds the value for every non-pointer reply.
FFUInt32 Low(FFMixed answer) { return answer.UIntValue; }

// A plug-in may report failure either as null or as the failure code placed in the pointer, so
// both count as failure.
bool Failed(const void* pointer) {
  return pointer == nullptr || reinterpret_cast<uintptr_t>(pointer) == uintptr_t(ffgl::kFail);
}

// A NUL-terminated answer read no further than kMaxText, or "" for a failed pointer.
std::string Text(FFMixed answer) {
  if (Failed(answer.PointerValue)) return std::string();
  const auto* text = static_cast<const char*>(answer.PointerValue);
  return std::string(text, strnlen(text, kMaxText));
}

// A parameter name (code 5). FFGL 2.1 keeps it in a 16-byte field with a NUL only when it is
// shorter, followed by the plug-in's other data; later versions send any length up to a NUL. A
// name that runs on past 16 characters counts as a longer name only if it stays printable text
// and ends within kMaxName; otherwise it is the 16-byte field.
std::string Name(FFMixed answer) {
  // Example: 20 printable bytes followed by a NUL. strnlen stops at 16, the loop runs on to 20,
  // and name[20] is NUL, so all 20 characters are kept. If byte 18 were 0x01 instead, the loop
  // would stop there without a NUL, and only the 16-byte field would be kept.
  if (Failed(answer.PointerValue)) return std::string();
  const auto* name = static_cast<const char*>(answer.PointerValue);
  size_t length = strnlen(name, kNameField);
  if (length < kNameField) return std::string(name, length);
  while (length < kMaxName && static_cast<unsigned char>(name[length]) >= 0x20 && name[length] != 0x7F) ++length;
  return std::string(name, length < kMaxName && name[length] == '\0' ? length : kNameField);
}

// A fixed-width field without terminator; trailing NUL padding is not part of the text.
std::string Field(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// An FFGL 1.x parameter name: all 16 bytes are read, as 1.x hosts copy them.
std::string NameField(FFMixed answer) {
  if (Failed(answer.PointerValue)) return std::string();
  // The result always has exactly the field's width, including any trailing NULs. ReadParams keeps
  // this as `field` and trims a copy for `name`.
  return std::string(static_cast<const char*>(answer.PointerValue), ffgl::kFfgl1NameBytes);
}

}  // namespace

// memcpy reinterprets the bits without breaking the aliasing rules, and BitsFromFloat below does
// the reverse.
float FloatFromBits(FFUInt32 bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

FFUInt32 BitsFromFloat(float value) {
  FFUInt32 bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

std::string Identity::Api() const {
  // A minor version of 100 or more, in a multiple of 100, under API 1 is scaled down. For example,
  // 1 and 500 give "1.5", while 1 and 6 give "1.6" and 2 and 100 stay "2.100".
  const FFUInt32 minor = apiMajor < 2 && apiMinor >= 100 && apiMinor % 100 == 0 ? apiMinor / 100 : apiMinor;
  return std::to_string(apiMajor) + "." + std::to_string(minor);
}

bool Ffgl1Type(FFUInt32 type) { return type <= 6 || type == ffgl::kTypeStandard || type == ffgl::kTypeText; }

// Internal names are searched before display names, so a parameter's own name wins over another
// parameter's display name that happens to match.
const ParamInfo* FindParam(const std::vector<ParamInfo>& params, const std::string& name) {
  for (const ParamInfo& p : params)
    if (p.name == name) return &p;
  for (const ParamInfo& p : params)
    if (p.displayName == name) return &p;
  return nullptr;
}

std::unique_ptr<Host> Host::Load(const std::string& path, std::string& error, FFLogCallback logger, Ffgl ffgl,
                                 Order order) {
  std::unique_ptr<PluginLibrary> library = PluginLibrary::Load(path, error);
  if (!library) return nullptr;
  // The log callback is installed only for FFGL 2.
  if (logger && ffgl == Ffgl::k2) library->SetLogCallback(logger);
  const FFMixed info = library->CallValue(ffgl::kGetInfo, 0);
  if (Failed(info.PointerValue)) {
    error = path + " gives no plug-in information (code 0 failed)";
    return nullptr;
  }
  const auto* record = static_cast<const PluginInfoStruct*>(info.PointerValue);
  // Only FFGL 1.6 honours the requested order. FFGL 2 always initialises before the table is read.
  std::unique_ptr<Host> host(new Host(std::move(library), ffgl, ffgl == Ffgl::k16 ? order : Order::kInitialiseFirst));
  host->identity_ = {record->APIMajorVersion, record->APIMinorVersion,
                     Field(record->PluginUniqueID, sizeof record->PluginUniqueID),
                     Field(record->PluginName, sizeof record->PluginName), record->PluginType};
  if (ffgl == Ffgl::k16) {
    if (Low(host->library_->CallValue(ffgl::kGetPluginCaps, ffgl::kCapProcessOpenGL)) != ffgl::kTrue) {
      error = path + " does not process OpenGL (capability 4), which an FFGL 1.6 host needs";
      return nullptr;
    }
    // With kTableFirst the table is read once, before initialising and without an instance, and
    // cached in early_ for Params to return.
    if (host->order_ == Order::kTableFirst) host->early_ = host->ReadParams(nullptr);
    if (Low(host->library_->CallValue(ffgl::kInitialise, 0)) != ffgl::kSuccess) {
      error = path + " refused the FFGL 1.6 initialise (code 1)";
      return nullptr;
    }
    host->initialised_ = true;
    return host;
  }
  // Under FFGL 2, a plug-in whose code 0 reports an API below 2 is refused before any handshake.
  if (host->identity_.apiMajor < 2) {
    error = path + " is an FFGL " + host->identity_.Api() + " plug-in; this host speaks FFGL 2";
    return nullptr;
  }
  if (Low(host->library_->CallValue(ffgl::kInitialiseV2, 0)) != ffgl::kSuccess) {
    error = path + " refused the FFGL 2 handshake (code 34)";
    return nullptr;
  }
  host->initialised_ = true;
  return host;
}

Host::~Host() {
  if (initialised_) Deinitialise();
}

bool Host::Deinitialise() {
  // The flag is cleared before the call, so the destructor never deinitialises a second time, even
  // after a failed answer.
  initialised_ = false;
  return Low(library_->CallValue(ffgl::kDeinitialise, 0)) == ffgl::kSuccess;
}

std::optional<ExtendedInfo> Host::Extended() const {
  const FFMixed answer = library_->CallValue(ffgl::kGetExtendedInfo, 0);
  if (Failed(answer.PointerValue)) return std::nullopt;
  const auto* record = static_cast<const PluginExtendedInfoStruct*>(answer.PointerValue);
  // Null strings in the extended record become empty text, and others are read no further than
  // kMaxText.
  auto text = [](const char* s) { return s ? std::string(s, strnlen(s, kMaxText)) : std::string(); };
  return ExtendedInfo{record->PluginMajorVersion, record->PluginMinorVersion, text(record->Description),
                      text(record->About)};
}

Capabilities Host::Caps() const {
  auto ask = [this](FFUInt32 cap) { return Low(library_->CallValue(ffgl::kGetPluginCaps, cap)); };
  // Top-left texture orientation is asked only of FFGL 2 plug-ins; for 1.6 it reads as 0.
  return {ask(ffgl::kCapProcessOpenGL), ask(ffgl::kCapSetTime), ask(ffgl::kCapMinInputFrames),
          ask(ffgl::kCapMaxInputFrames), ffgl_ == Ffgl::k2 ? ask(ffgl::kCapTopLeftTextureOrientation) : 0u};
}

std::vector<ParamInfo> Host::Params(const Instance* instance) const {
  // Under kTableFirst the cached table is returned and `instance` is ignored, so per-instance
  // display names never appear.
  return order_ == Order::kTableFirst ? early_ : ReadParams(instance);
}

std::vector<ParamInfo> Host::ReadParams(const Instance* instance) const {
  const PluginLibrary& lib = *library_;
  const FFInstanceID id = instance ? instance->id() : nullptr;
  const FFUInt32 count = Low(lib.CallValue(ffgl::kGetNumParameters, 0));
  std::vector<ParamInfo> params;
  // A failed count yields an empty table, and a larger count is capped at kMaxParams.
  if (count == ffgl::kFail) return params;
  for (FFUInt32 i = 0; i < count && i < kMaxParams; ++i) {
    ParamInfo p;
    p.index = i;
    const FFMixed named = lib.CallValue(ffgl::kGetParameterName, i);
    if (ffgl_ == Ffgl::k16) {
      p.field = NameField(named);
      p.name = Field(p.field.data(), p.field.size());
    } else {
      p.name = Name(named);
    }
    p.displayName = p.name;
    p.type = Low(lib.CallValue(ffgl::kGetParameterType, i));
    const FFMixed initial = lib.CallValue(ffgl::kGetParameterDefault, i);
    if (p.CarriesText())
      p.defaultText = Text(initial);
    else
      p.defaultValue = FloatFromBits(Low(initial));
    if (ffgl_ == Ffgl::k16) {  // values 0 ... 1, and nothing else to ask
      params.push_back(std::move(p));
      continue;
    }
    // Prefilled with 0 to 1, which stays as the range when the plug-in does not answer kSuccess.
    GetRangeStruct range{i, {0.0f, 1.0f}};
    if (Low(lib.CallPointer(ffgl::kGetRange, &range)) == ffgl::kSuccess) {
      p.min = range.range.min;
      p.max = range.range.max;
    }
    if (id) {
      // Only 255 bytes are offered, so the last byte stays NUL and the buffer always ends as a C
      // string.
      char display[256] = {};  // the plug-in writes no terminator
      GetStringStruct request{i, {display, sizeof display - 1}};
      if (Low(lib.CallPointer(ffgl::kGetParamDisplayName, &request, id)) == ffgl::kSuccess && display[0])
        p.displayName = display;
    }
    if (p.type == ffgl::kTypeOption) {
      const FFUInt32 elements = Low(lib.CallValue(ffgl::kGetNumParameterElements, i, id));
      // A failed element count reads no elements, and a larger one is capped at kMaxElements.
      for (FFUInt32 e = 0; elements != ffgl::kFail && e < elements && e < kMaxElements; ++e) {
        GetParameterElementStruct which{i, e};
        const std::string name = Text(lib.CallPointer(ffgl::kGetParameterElementName, &which, id));
        const float value = FloatFromBits(Low(lib.CallPointer(ffgl::kGetParameterElementValue, &which, id)));
        p.elements.push_back({name, value});
      }
    }
    params.push_back(std::move(p));
  }
  return params;
}

std::unique_ptr<Instance> Host::Instantiate(int width, int height, std::string& error) const {
  FFGLViewportStruct viewport{0, 0, FFUInt32(width), FFUInt32(height)};
  // The viewport starts at the origin and covers the requested size.
  const FFMixed answer = library_->CallPointer(ffgl::kInstantiateGL, &viewport);
  if (Failed(answer.PointerValue)) {
    error = library_->path() + " refused to instantiate at " + std::to_string(width) + "x" + std::to_string(height);
    return nullptr;
  }
  return std::unique_ptr<Instance>(new Instance(*library_, ffgl_, answer.PointerValue));
}

Instance::~Instance() {
  if (id_) Deinstantiate();
}

bool Instance::Deinstantiate() {
  const bool ok = Low(library_.CallValue(ffgl::kDeinstantiateGL, 0, id_)) == ffgl::kSuccess;
  // id_ is cleared whatever the answer, so the destructor does not deinstantiate a second time.
  id_ = nullptr;
  return ok;
}

bool Instance::SetTime(double seconds) {
  return Low(library_.CallPointer(ffgl::kSetTime, &seconds, id_)) == ffgl::kSuccess;
}

bool Instance::SetBeat(float bpm, float barPhase) {
  SetBeatinfoStruct beat{bpm, barPhase};
  return Low(library_.CallPointer(ffgl::kSetBeatInfo, &beat, id_)) == ffgl::kSuccess;
}

bool Instance::SetParam(FFUInt32 index, float value) {
  SetParameterStruct change;
  change.ParameterNumber = index;
  change.NewParameterValue.PointerValue = nullptr;  // the upper half goes across zeroed
  change.NewParameterValue.UIntValue = BitsFromFloat(value);
  return Low(library_.CallPointer(ffgl::kSetParameter, &change, id_)) == ffgl::kSuccess;
}

bool Instance::SetText(FFUInt32 index, const std::string& text) {
  SetParameterStruct change;
  change.ParameterNumber = index;
  // The pointer refers to `text`'s own buffer, so it is valid only for the duration of this call.
  change.NewParameterValue.PointerValue = const_cast<char*>(text.c_str());
  return Low(library_.CallPointer(ffgl::kSetParameter, &change, id_)) == ffgl::kSuccess;
}

std::optional<float> Instance::GetParam(FFUInt32 index) const {
  // 0xFFFFFFFF is a NaN pattern, so no real value is mistaken for the failure.
  const FFUInt32 bits = Low(library_.CallValue(ffgl::kGetParameter, index, id_));
  if (bits == ffgl::kFail) return std::nullopt;
  return FloatFromBits(bits);
}

std::string Instance::Display(FFUInt32 index) const {
  return Text(library_.CallValue(ffgl::kGetParameterDisplay, index, id_));
}

bool Instance::Resize(int width, int height) {
  FFGLViewportStruct viewport{0, 0, FFUInt32(width), FFUInt32(height)};
  // FFGL 2 resizes in place. FFGL 1.6 has no resize, so the instance is torn down and created
  // again at the new size.
  if (ffgl_ == Ffgl::k2) return Low(library_.CallPointer(ffgl::kResize, &viewport, id_)) == ffgl::kSuccess;
  Deinstantiate();
  const FFMixed answer = library_.CallPointer(ffgl::kInstantiateGL, &viewport);
  // After a failed re-instantiation id_ stays null from Deinstantiate, so the destructor makes no
  // further call.
  if (Failed(answer.PointerValue)) return false;
  id_ = answer.PointerValue;
  return true;
}

FFUInt32 Instance::Process(const InputTexture& input, const OutputTarget& output) {
  output.Bind();
  FFGLTextureStruct texture = input.Record();
  // The texture record and the array live on this stack frame, so they are valid only during the
  // process call.
  FFGLTextureStruct* textures[] = {&texture};
  ProcessOpenGLStruct frame{1, textures, output.framebuffer()};
  return Process(frame);
}

FFUInt32 Instance::Process(ProcessOpenGLStruct& frame) {
  return Low(library_.CallPointer(ffgl::kProcessOpenGL, &frame, id_));
}

}  // namespace vexhost
