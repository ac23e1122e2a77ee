// The library's only exports.
#include "dispatch.h"
#include "identity.h"

extern "C" {

__attribute__((visibility("default"))) FFMixed plugMain(FFUInt32 functionCode, FFMixed inputValue,
                                                         FFInstanceID instanceID) {
  return ffgl::Dispatch(vex::Description(), functionCode, inputValue, instanceID);
}

__attribute__((visibility("default"))) void SetLogCallback(FFLogCallback callback) {
  ffgl::SetHostLogCallback(callback);
}

}
