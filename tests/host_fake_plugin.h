// What the stand-in plug-in remembers of the calls it received, for the host tests to inspect.
#pragma once

#include <vector>

#include "ffgl_abi.h"

namespace fake {

// Not an FFGL code: the stand-in answers it with a pointer to its Record.
constexpr FFUInt32 kRecordCode = 1000;
// Viewport widths at which instantiation fails, with each failure form hosts meet.
constexpr FFUInt32 kRefuseWithAllOnes = 13;
constexpr FFUInt32 kRefuseWithNull = 14;

struct Record {
  std::vector<FFUInt32> codes;    // every call but kRecordCode, in order
  FFGLViewportStruct viewport{};  // from the last 18 or 23
  double time = -1;
  SetBeatinfoStruct beat{};
  FFUInt32 setIndex = 0;
  FFUInt32 setBits = 0;
  FFUInt32 setUpperHalf = 0xDEAD;  // of the FFMixed in the last 8, which should travel zeroed
  FFUInt32 numInputs = 0;
  FFGLTextureStruct texture{};
  FFUInt32 hostFbo = 0;
};

}  // namespace fake
