// A stand-in FFGL 2 plug-in for the host tests, which takes the FFGL 1.6 initialise too. It
// answers in the awkward ways the interface allows: garbage in the upper half of 32-bit answers,
// fixed-width identity fields without terminators, both forms of pointer failure, and display
// names written without a NUL.
#include "host_fake_plugin.h"

#include <cstdint>
#include <cstring>

namespace {

// Answers each plugMain call from fixed tables of identity, parameter and element data, and keeps
// what the calls carried in one shared Record. plugMain adds each code to Record.codes and then
// hands it to Answer, so the Record holds the exact order of calls a host made. The viewport,
// time, beat, parameter and frame calls each overwrite their last-seen field. Parameters 0 and 1
// keep live values in an array that kSetParameter writes and kGetParameter reads. Instances are
// heap ints, made by kInstantiateGL and freed by kDeinstantiateGL.
fake::Record record;
// Set only through SetLogCallback; the initialise cases log only when a host registered it before
// initialising.
FFLogCallback logger = nullptr;
// Live values of parameters 0 and 1, starting at their defaults; kSetParameter refuses index 2, so
// the third slot keeps its first value.
float values[3] = {0.25f, 1.5f, 0.0f};

// The type field after the name is 1 (a source), so a reader running past the 16 name bytes
// picks up a stray byte.
const PluginInfoStruct kInfo = {
    2, 1, {'T', 'S', 'T', '1'}, {'S', 'i', 'x', 't', 'e', 'e', 'n', 'C', 'h', 'a', 'r', 's', 'N', 'a', 'm', 'e'}, 1};
// Answers kGetExtendedInfo with version 3.7, the description and a null about text.
const PluginExtendedInfoStruct kExtended = {3, 7, "stand-in", nullptr, 0, nullptr};
// Each row is NUL-padded after its name, so these names do end inside the 16-byte field.
const char kNames[3][16] = {"Level", "Shape", "Caption"};  // 16 bytes, as 1.6 hosts read them
const FFUInt32 kTypes[] = {ffgl::kTypeStandard, ffgl::kTypeOption, ffgl::kTypeText};
const char* const kElements[] = {"Small", "Medium"};  // the third element's name fails
// Shape's three element values; element 2 has a value even though its name query fails.
const float kElementValues[] = {0.0f, 1.5f, 3.0f};

// Fills the whole union with a pointer whose upper half is non-zero, then overwrites only the low
// 32 bits, so a host reading the full pointer width sees garbage above the answer.
FFMixed Value(FFUInt32 v) {
  FFMixed m;
  m.PointerValue = reinterpret_cast<void*>(uintptr_t(0xBAD5EED00000000ull));
  m.UIntValue = v;
  return m;
}

FFMixed Pointer(const void* p) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}

// Carries a float as the 32-bit pattern FFGL uses for float answers; memcpy copies the bytes
// without any numeric conversion.
FFUInt32 Bits(float f) {
  FFUInt32 u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

FFMixed Answer(FFUInt32 code, FFMixed input, FFInstanceID instance) {
  // Read for every code, but only the index-taking codes use it; struct-taking codes cast
  // PointerValue instead.
  const FFUInt32 index = input.UIntValue;
  switch (code) {
    case ffgl::kGetInfo:
      return Pointer(&kInfo);
    case ffgl::kInitialise:
    case ffgl::kInitialiseV2:
      if (logger) logger("stand-in initialised");
      return Value(ffgl::kSuccess);
    case ffgl::kDeinitialise:
      return Value(ffgl::kSuccess);
    case ffgl::kGetExtendedInfo:
      return Pointer(&kExtended);
    case ffgl::kGetPluginCaps:
      // Five capabilities answer 1 and every other index 0, each wrapped by Value with garbage
      // above it.
      return Value(index == ffgl::kCapProcessOpenGL || index == ffgl::kCapSetTime ||
                           index == ffgl::kCapMinInputFrames ||
                           index == ffgl::kCapMaxInputFrames || index == ffgl::kCapTopLeftTextureOrientation
                       ? 1u
                       : 0u);
    case ffgl::kGetNumParameters:
      return Value(3);
    case ffgl::kGetParameterName:
      // Hands out the 16-byte field itself, or a null pointer for any index past the three
      // parameters.
      return index < 3 ? Pointer(kNames[index]) : Pointer(nullptr);
    case ffgl::kGetParameterType:
      return Value(index < 3 ? kTypes[index] : ffgl::kFail);
    case ffgl::kGetParameterDefault:
      // The text parameter answers with a string pointer instead of float bits.
      if (index == 2) return Pointer("hello");
      return Value(index < 2 ? Bits(index == 0 ? 0.25f : 1.5f) : ffgl::kFail);
    case ffgl::kGetRange: {
      auto* range = static_cast<GetRangeStruct*>(input.PointerValue);
      // Shape fails, Caption succeeds without writing the range, and only Level gets -1 .. 4.
      if (range->parameterNumber == 1) return Value(ffgl::kFail);
      if (range->parameterNumber == 0) range->range = {-1.0f, 4.0f};
      return Value(ffgl::kSuccess);
    }
    case ffgl::kGetParamDisplayName: {
      auto* request = static_cast<GetStringStruct*>(input.PointerValue);
      if (!instance || request->parameterNumber == 2) return Value(ffgl::kFail);
      // Without an instance, or for Caption, the query fails, and Shape succeeds without writing
      // anything. Level's name is copied as 10 bytes with no NUL, so the host has to end the text
      // from its own buffer.
      if (request->parameterNumber == 0) std::memcpy(request->stringBuffer.address, "Level Knob", 10);
      return Value(ffgl::kSuccess);
    }
    case ffgl::kGetNumParameterElements:
      // Shape claims three elements although kElements holds only two names.
      return Value(index == 1 ? 3 : 1);
    case ffgl::kGetParameterElementName: {
      const auto* which = static_cast<const GetParameterElementStruct*>(input.PointerValue);
      // Past element 1 the answer is the failure code cast to a pointer, the failure form that is
      // not null.
      return which->ElementNumber < 2 ? Pointer(kElements[which->ElementNumber])
                                      : Pointer(reinterpret_cast<void*>(uintptr_t(ffgl::kFail)));
    }
    case ffgl::kGetParameterElementValue: {
      const auto* which = static_cast<const GetParameterElementStruct*>(input.PointerValue);
      return Value(which->ElementNumber < 3 ? Bits(kElementValues[which->ElementNumber]) : ffgl::kFail);
    }
    case ffgl::kInstantiateGL: {
      // The viewport is stored before the width check, so a refused instantiation still shows the
      // requested size.
      record.viewport = *static_cast<const FFGLViewportStruct*>(input.PointerValue);
      if (record.viewport.width == fake::kRefuseWithAllOnes)
        return Pointer(reinterpret_cast<void*>(uintptr_t(ffgl::kFail)));
      if (record.viewport.width == fake::kRefuseWithNull) return Pointer(nullptr);
      // A fresh int serves as the instance handle; kDeinstantiateGL deletes it.
      return Pointer(new int(0));
    }
    case ffgl::kDeinstantiateGL:
      delete static_cast<int*>(instance);
      return Value(ffgl::kSuccess);
    case ffgl::kResize:
      record.viewport = *static_cast<const FFGLViewportStruct*>(input.PointerValue);
      return Value(ffgl::kSuccess);
    case ffgl::kSetTime:
      record.time = *static_cast<const double*>(input.PointerValue);
      return Value(ffgl::kSuccess);
    case ffgl::kSetBeatInfo:
      record.beat = *static_cast<const SetBeatinfoStruct*>(input.PointerValue);
      return Value(ffgl::kSuccess);
    case ffgl::kSetParameter: {
      const auto* change = static_cast<const SetParameterStruct*>(input.PointerValue);
      record.setIndex = change->ParameterNumber;
      record.setBits = change->NewParameterValue.UIntValue;
      // Keeps bits 32 to 63 of the union's pointer, so setUpperHalf is 0 only when the host zeroed
      // the whole union before storing the float.
      const uint64_t whole = uint64_t(reinterpret_cast<uintptr_t>(change->NewParameterValue.PointerValue));
      record.setUpperHalf = FFUInt32(whole >> 32);
      // Everything is recorded before this check, so a refused index 2 still shows in the Record.
      if (change->ParameterNumber >= 2) return Value(ffgl::kFail);
      // Copies the raw bits, so kGetParameter later returns exactly the float that was set.
      std::memcpy(&values[change->ParameterNumber], &record.setBits, sizeof(float));
      return Value(ffgl::kSuccess);
    }
    case ffgl::kGetParameter:
      return Value(index < 2 ? Bits(values[index]) : ffgl::kFail);
    case ffgl::kProcessOpenGL: {
      const auto* frame = static_cast<const ProcessOpenGLStruct*>(input.PointerValue);
      record.numInputs = frame->numInputTextures;
      // Only the first input is copied, and only when at least one was passed.
      if (frame->numInputTextures > 0) record.texture = *frame->inputTextures[0];
      record.hostFbo = frame->HostFBO;
      return Value(frame->numInputTextures > 0 ? ffgl::kSuccess : ffgl::kFail);
    }
    default:
      return Value(ffgl::kFail);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) FFMixed plugMain(FFUInt32 code, FFMixed input,
                                                                   FFInstanceID instance) {
  // Handled before the push, so fetching the Record never adds to codes.
  if (code == fake::kRecordCode) return Pointer(&record);
  record.codes.push_back(code);
  return Answer(code, input, instance);
}

extern "C" __attribute__((visibility("default"))) void SetLogCallback(FFLogCallback callback) { logger = callback; }
