// A linked GL program built from vertex and fragment text. Programs are shared per GL context
// through a process-wide registry, so several instances compile each text once.
// Move-only; GL objects are given back by FreeGLResources (or a move-assignment over a built
// shader), never by the destructor.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "gl.h"

namespace ffgl {

class Shader {
 public:
  Shader() = default;
  Shader(Shader&& other) noexcept;
  Shader& operator=(Shader&& other) noexcept;
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

  // Compiles and links (or takes the shared program of the same texts in this context).
  // A build error is written to standard output after "Vertex Shader error: " or
  // "Fragment Shader error: " and the answer is false.
  bool Compile(const std::string& vertexText, const std::string& fragmentText);
  void FreeGLResources();
  bool IsReady() const { return program_ != 0; }
  GLuint GetGLID() const { return program_; }

  // Set on the bound program; a name the program lacks is ignored.
  GLint Location(const char* name);
  void Set(const char* name, float v);
  void Set(const char* name, float x, float y);
  void Set(const char* name, float x, float y, float z);
  void Set(const char* name, float x, float y, float z, float w);
  void Set(const char* name, int v);

 private:
  GLuint program_ = 0;
  std::string key_;
  std::unordered_map<std::string, GLint> locations_;
};

// Shared programs of the process: how many are alive (for tests and leak checks).
size_t SharedProgramCount();
// How many programs the process has compiled and linked so far (for tests of sharing).
size_t ProgramLinkCount();

// The shared programs of the current context with the texts each was built from (for checks of
// every program a plug-in has built).
struct ProgramSource {
  GLuint program = 0;
  std::string vertex;
  std::string fragment;
};
std::vector<ProgramSource> SharedPrograms();

}  // namespace ffgl
