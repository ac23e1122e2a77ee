// The FFGL 2.x binary interface: the values and records that cross plugMain, and the few codes
// FFGL 1.6 hosts use beside them.
// Written from the published field lists; layouts are checked below.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef uint32_t FFUInt32;
typedef uint64_t FFUInt64;
typedef void* FFInstanceID;

// 8 bytes on 64-bit; floats travel as their bit pattern in UIntValue.
typedef union FFMixed {
  FFUInt32 UIntValue;
  void* PointerValue;
} FFMixed;

typedef void (*FFLogCallback)(const char* message);

// Four 4-byte fields around 20 bytes of characters need no padding: 4 + 4 + 4 + 16 + 4 = 32 bytes.
struct PluginInfoStruct {
  FFUInt32 APIMajorVersion;
  FFUInt32 APIMinorVersion;
  char PluginUniqueID[4];  // no terminator
  char PluginName[16];     // zero-padded, no terminator when 16 long
  FFUInt32 PluginType;
};

// On 64-bit the two versions fill 8 bytes, the text pointers sit at 8 and 16, the size at 24, and
// 4 bytes of padding put the block pointer at 32, for 40 in all.
struct PluginExtendedInfoStruct {
  FFUInt32 PluginMajorVersion;
  FFUInt32 PluginMinorVersion;
  const char* Description;
  const char* About;
  FFUInt32 FreeFrameExtendedDataSize;
  void* FreeFrameExtendedDataBlock;
};

// The 4-byte number is padded to 8 so the pointer-sized value lands at offset 8: 16 bytes.
struct SetParameterStruct {
  FFUInt32 ParameterNumber;
  FFMixed NewParameterValue;
};

struct SetBeatinfoStruct {
  float bpm;
  float barPhase;
};

struct SetHostinfoStruct {
  const char* name;
  const char* version;
};

struct FFGLViewportStruct {
  FFUInt32 x, y, width, height;
};

struct RangeStruct {
  float min, max;
};

// Only 4-byte members, so no padding: 4 + 8 = 12 bytes.
struct GetRangeStruct {
  FFUInt32 parameterNumber;
  RangeStruct range;
};

// A pointer and a count plus 4 bytes of tail padding make 16 bytes, so GetStringStruct is 4 + 4
// padding + 16 = 24.
struct StringBufferStruct {
  char* address;
  FFUInt32 maxToWrite;  // not counting a terminator; none is written
};

struct GetStringStruct {
  FFUInt32 parameterNumber;
  StringBufferStruct stringBuffer;
};

// Five 4-byte values: 20 bytes.
struct FFGLTextureStruct {
  FFUInt32 Width, Height;                  // used part
  FFUInt32 HardwareWidth, HardwareHeight;  // allocation
  FFUInt32 Handle;                         // GL_TEXTURE_2D name
};

// inputTextures points to numInputTextures texture pointers, and any of them may be null; the
// count is padded to 8 so the array pointer sits at 8, HostFBO at 16, and tail padding makes 24.
struct ProcessOpenGLStruct {
  FFUInt32 numInputTextures;
  FFGLTextureStruct** inputTextures;
  FFUInt32 HostFBO;
};

// 4 + 4 + 8 = 16 bytes: the pixel pointer needs no padding.
struct GetThumbnailStruct {
  FFUInt32 width, height;
  void* rgbaPixelBuffer;
};

struct GetParameterElementStruct {  // codes 35, 36, 44, 48
  FFUInt32 ParameterNumber;
  FFUInt32 ElementNumber;
};

struct SetParameterElementValueStruct {
  FFUInt32 ParameterNumber;
  FFUInt32 ElementNumber;
  FFMixed NewParameterValue;
};

// The 64-bit flags need 8-byte alignment, so 4 bytes of padding follow the number: 16 bytes.
struct ParamEventStruct {
  FFUInt32 ParameterNumber;
  FFUInt64 eventFlags;
};

// events points to numEvents records; padding after the count puts the pointer at 8, for 16 bytes.
struct GetParamEventsStruct {
  FFUInt32 numEvents;
  ParamEventStruct* events;
};

// The signature of plugMain; Dispatch in dispatch.h takes the same three values after the
// description.
typedef FFMixed (*FF_Main_FuncPtr)(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID);
typedef void (*FF_SetLogCallback_FuncPtr)(FFLogCallback callback);

}  // extern "C"

namespace ffgl {

// kFail sets all 32 bits; kFalse equals kSuccess, so a 0 answer means success or no depending on
// the code asked.
constexpr FFUInt32 kSuccess = 0;
constexpr FFUInt32 kFail = 0xFFFFFFFFu;
constexpr FFUInt32 kTrue = 1;
constexpr FFUInt32 kFalse = 0;

// Function codes as plugMain receives them; numbers between the listed ones are not named here.
enum Code : FFUInt32 {
  kGetInfo = 0,
  kInitialise = 1,  // FFGL 1.x
  kDeinitialise = 2,
  kGetNumParameters = 4,
  kGetParameterName = 5,
  kGetParameterDefault = 6,
  kGetParameterDisplay = 7,
  kSetParameter = 8,
  kGetParameter = 9,
  kGetPluginCaps = 10,
  kGetExtendedInfo = 13,
  kGetParameterType = 15,
  kGetInputStatus = 16,
  kProcessOpenGL = 17,
  kInstantiateGL = 18,
  kDeinstantiateGL = 19,
  kSetTime = 20,
  kConnect = 21,
  kDisconnect = 22,
  kResize = 23,
  kGetNumParameterElements = 31,
  kGetParameterUsage = 32,
  kGetPluginShortName = 33,
  kInitialiseV2 = 34,
  kGetParameterElementName = 35,
  kGetParameterElementValue = 36,
  kSetParameterElementValue = 37,
  kSetBeatInfo = 38,
  kSetHostInfo = 39,
  kSetSampleRate = 40,
  kGetRange = 41,
  kGetThumbnail = 42,
  kGetNumFileParameterExtensions = 43,
  kGetFileParameterExtension = 44,
  kGetParameterVisibility = 45,
  kGetParameterEvents = 46,
  kGetNumElementSeparators = 47,
  kGetSeparatorElementIndex = 48,
  kEnablePluginCap = 49,
  kGetParamGroup = 50,
  kGetParamDisplayName = 51,
};

enum Cap : FFUInt32 {
  kCapProcessOpenGL = 4,  // asked by FFGL 1.x hosts before they initialise
  kCapSetTime = 5,
  kCapMinInputFrames = 10,
  kCapMaxInputFrames = 11,
  kCapTopLeftTextureOrientation = 16,
};

// ParamRange reports kTypeStandard and ParamOption kTypeOption.
enum ParamType : FFUInt32 {
  kTypeBoolean = 0,
  kTypeEvent = 1,
  kTypeStandard = 10,
  kTypeOption = 11,
  kTypeText = 100,
};

// FFGL 1.x names a parameter in a fixed field of this many bytes, with no terminator when full.
constexpr size_t kFfgl1NameBytes = 16;

constexpr FFUInt32 kEffect = 0;
constexpr FFUInt32 kInputInUse = 1;
constexpr FFUInt32 kInputNotInUse = 0;

}  // namespace ffgl

// The sizes count 8-byte pointers, so these checks hold on 64-bit builds only and a 32-bit build
// stops here.
static_assert(sizeof(FFMixed) == sizeof(void*), "FFMixed is pointer-sized");
static_assert(sizeof(PluginInfoStruct) == 32, "PluginInfoStruct layout");
static_assert(sizeof(PluginExtendedInfoStruct) == 40, "PluginExtendedInfoStruct layout");
static_assert(sizeof(SetParameterStruct) == 16 && offsetof(SetParameterStruct, NewParameterValue) == 8,
              "SetParameterStruct layout");
static_assert(sizeof(SetBeatinfoStruct) == 8, "SetBeatinfoStruct layout");
static_assert(sizeof(FFGLViewportStruct) == 16, "FFGLViewportStruct layout");
static_assert(sizeof(FFGLTextureStruct) == 20, "FFGLTextureStruct layout");
static_assert(sizeof(ProcessOpenGLStruct) == 24 && offsetof(ProcessOpenGLStruct, inputTextures) == 8 &&
                  offsetof(ProcessOpenGLStruct, HostFBO) == 16,
              "ProcessOpenGLStruct layout");
static_assert(sizeof(GetRangeStruct) == 12, "GetRangeStruct layout");
static_assert(sizeof(GetStringStruct) == 24, "GetStringStruct layout");
static_assert(sizeof(GetThumbnailStruct) == 16, "GetThumbnailStruct layout");
static_assert(sizeof(ParamEventStruct) == 16 && offsetof(ParamEventStruct, eventFlags) == 8,
              "ParamEventStruct layout");
static_assert(sizeof(GetParamEventsStruct) == 16, "GetParamEventsStruct layout");
