// A stand-in FFGL 2 plug-in for the host tests whose texts end badly: a parameter name in a
// 16-byte field without a NUL, followed by the parameter's type as an FFGL 2.1 record has it; a
// name of later versions, longer than 16 and ended by its NUL; and a name, an element name and a
// text default that never end before memory does. Those three run to the last byte of a page
// whose next page cannot be read, so a host reading up to a NUL without a bound crashes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "ffgl_abi.h"

namespace {

const PluginInfoStruct kInfo = {2, 1, {'T', 'T', 'X', 'T'}, {'T', 'e', 'x', 't', 's'}, ffgl::kEffect};

// A parameter as an FFGL 2.1 plug-in keeps it: the name field, then its type.
struct Field {
  char name[16];
  FFUInt32 type;
};
const Field kField = {{'S', 'i', 'x', 't', 'e', 'e', 'n', 'C', 'h', 'a', 'r', 's', 'N', 'a', 'm', 'e'},
                      ffgl::kTypeStandard};
const char kLongName[] = "A name of forty characters, ended by NUL";

enum Param : FFUInt32 { kFieldName, kLong, kEndless, kOption, kText, kParams };

// The last page-size bytes before an unreadable page, all 'x': a text with no end.
const char* Endless() {
  static const char* text = [] {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return static_cast<const char*>(nullptr);
    auto* bytes = static_cast<char*>(pages);
    std::memset(bytes, 'x', page);
    mprotect(bytes + page, page, PROT_NONE);
    return static_cast<const char*>(bytes);
  }();
  return text;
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

FFMixed Answer(FFUInt32 code, FFMixed input) {
  const FFUInt32 index = input.UIntValue;
  switch (code) {
    case ffgl::kGetInfo:
      return Pointer(&kInfo);
    case ffgl::kInitialiseV2:
    case ffgl::kDeinitialise:
      return Value(ffgl::kSuccess);
    case ffgl::kGetNumParameters:
      return Value(kParams);
    case ffgl::kGetParameterName: {
      const void* names[kParams] = {kField.name, kLongName, Endless(), "Option", "Text"};
      return Pointer(index < kParams ? names[index] : nullptr);
    }
    case ffgl::kGetParameterType: {
      const FFUInt32 types[kParams] = {kField.type, ffgl::kTypeStandard, ffgl::kTypeStandard, ffgl::kTypeOption,
                                       ffgl::kTypeText};
      return Value(index < kParams ? types[index] : ffgl::kFail);
    }
    case ffgl::kGetParameterDefault:
      return index == kText ? Pointer(Endless()) : Value(index < kParams ? 0 : ffgl::kFail);
    case ffgl::kGetNumParameterElements:
      return Value(index == kOption ? 2 : 1);
    case ffgl::kGetParameterElementName: {
      const auto* which = static_cast<const GetParameterElementStruct*>(input.PointerValue);
      return Pointer(which->ElementNumber == 0 ? "First" : Endless());
    }
    case ffgl::kGetParameterElementValue:
      return Value(0);
    default:
      return Value(ffgl::kFail);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) FFMixed plugMain(FFUInt32 code, FFMixed input, FFInstanceID) {
  return Answer(code, input);
}
