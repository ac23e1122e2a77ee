/*
 * Forwards each call unchanged to the resolved plugMain and SetLogCallback; CallValue and
 * CallPointer only pack the FFMixed argument, and every answer is handed back uninterpreted.
 */
#include "plugin_library.h"

namespace vexhost {

FFMixed PluginLibrary::Call(FFUInt32 code, FFMixed input, FFInstanceID instance) const {
  return main_(code, input, instance);
}

FFMixed PluginLibrary::CallValue(FFUInt32 code, FFUInt32 input, FFInstanceID instance) const {
  FFMixed value;
  // Setting the whole pointer to null first leaves the union's upper bytes zero beneath the 32-bit
  // input.
  value.PointerValue = nullptr;
  value.UIntValue = input;
  return Call(code, value, instance);
}

FFMixed PluginLibrary::CallPointer(FFUInt32 code, void* input, FFInstanceID instance) const {
  FFMixed value;
  value.PointerValue = input;
  return Call(code, value, instance);
}

bool PluginLibrary::SetLogCallback(FFLogCallback callback) const {
  if (!setLogCallback_) return false;
  setLogCallback_(callback);
  return true;
}

}  // namespace vexhost
