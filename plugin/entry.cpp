// The library's only exports; VEX_EXPORT marks them for the platform's linker (plugin/CMakeLists.txt).
#include "dispatch.h"
#include "identity.h"

extern "C" {

VEX_EXPORT FFMixed plugMain(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID) {
  return ffgl::Dispatch(vex::Description(), functionCode, inputValue, instanceID);
}

VEX_EXPORT void SetLogCallback(FFLogCallback callback) {
  ffgl::SetHostLogCallback(callback);
}

}
