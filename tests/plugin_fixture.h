// The built plug-in, loaded through the reference host as a real host loads it, with a headless
// GL context current. Shared by the tests that go through the exported plugMain.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "gl_context.h"
#include "plugin_expected.h"
#include "plugin_library.h"

namespace vextest {

inline vexhost::GlContext& Gl() {
  static std::unique_ptr<vexhost::GlContext> context = [] {
    std::string error;
    auto made = vexhost::GlContext::Create(error);
    if (!made) ADD_FAILURE() << error;
    return made;
  }();
  return *context;
}

inline const vexhost::PluginLibrary& Plugin() {
  static std::unique_ptr<vexhost::PluginLibrary> library = [] {
    std::string error;
    auto loaded = vexhost::PluginLibrary::Load(VEX_PLUGIN_PATH, error);
    if (!loaded) ADD_FAILURE() << error;
    return loaded;
  }();
  return *library;
}

inline FFUInt32 Low(FFMixed m) { return m.UIntValue; }

inline float AsFloat(FFMixed m) {
  float f;
  std::memcpy(&f, &m.UIntValue, sizeof f);
  return f;
}

inline FFUInt32 Bits(float f) {
  FFUInt32 u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline bool IsPointerFailure(FFMixed m) {
  return m.PointerValue == nullptr || reinterpret_cast<uintptr_t>(m.PointerValue) == 0xFFFFFFFFu;
}

// Instantiates with a viewport (GL current); null on failure.
inline FFInstanceID Instantiate(FFUInt32 width, FFUInt32 height) {
  Gl();
  FFGLViewportStruct viewport{0, 0, width, height};
  FFMixed answer = Plugin().CallPointer(18, &viewport);
  return IsPointerFailure(answer) ? nullptr : answer.PointerValue;
}

inline FFUInt32 Deinstantiate(FFInstanceID instance) { return Low(Plugin().CallValue(19, 0, instance)); }

inline FFUInt32 SetParam(FFInstanceID instance, FFUInt32 index, float value) {
  SetParameterStruct s{index, {}};
  s.NewParameterValue.PointerValue = nullptr;
  s.NewParameterValue.UIntValue = Bits(value);
  return Low(Plugin().CallPointer(8, &s, instance));
}

inline float GetParam(FFInstanceID instance, FFUInt32 index) {
  return AsFloat(Plugin().CallValue(9, index, instance));
}

// Index of a parameter by name, or -1.
inline int ParamIndex(const char* name) {
  const FFUInt32 n = Low(Plugin().CallValue(4, 0));
  for (FFUInt32 i = 0; i < n; ++i) {
    auto* text = static_cast<const char*>(Plugin().CallValue(5, i).PointerValue);
    if (text && std::strcmp(text, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

// A host may copy 16 bytes of every name, whatever follows its NUL (1.x hosts, and the fixed
// field of FFGL 2.1): each holds its name zero-padded, whatever the session.
inline void ExpectNamesPadded(const char* when) {
  SCOPED_TRACE(when);
  const std::vector<Row>& rows = ThisPlugin().rows;
  for (FFUInt32 i = 0; i < rows.size(); ++i) {
    auto* name = static_cast<const char*>(Plugin().CallValue(5, i).PointerValue);
    ASSERT_NE(name, nullptr) << rows[i].name;
    std::string padded = rows[i].name;
    padded.resize(16, '\0');
    EXPECT_EQ(std::string(name, 16), padded) << "the 16 bytes of " << rows[i].name;
  }
}

}  // namespace vextest
