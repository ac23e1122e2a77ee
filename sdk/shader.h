// A linked GL program built from vertex and fragment text. Programs are shared per GL context
// through a process-wide registry, so several instances compile each text once.
// Move-only; GL objects are given back by FreeGLResources (or a move-assignment over a built
// shader), never by the destructor.
//
// A build can be started without waiting for it: where the driver compiles on threads of its own
// (ParallelCompile), Poll then says whether it is done without waiting either, so a frame can draw
// with another program meanwhile.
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

  // Compiles and links (or takes the shared program of the same texts in this context) and waits
  // for it. A build error is written to standard output after "Vertex Shader error: " or
  // "Fragment Shader error: " and the answer is false. Inside a CompileBatch it only starts the
  // build and answers true. The texts this program was started with: waits for that build.
  bool Compile(const std::string& vertexText, const std::string& fragmentText);
  // Issues the compile and link (or takes the shared program of the same texts, built or still
  // building) and returns without waiting; the texts it holds already: nothing. False only when no
  // program object could be made.
  bool Start(const std::string& vertexText, const std::string& fragmentText);
  // Whether the started program is built, asked without waiting: only where ParallelCompile()
  // holds. A build that failed is logged as Compile logs it and given back (Started() is false).
  bool Poll();
  // Waits for the started program; false when it failed (logged and given back as in Poll).
  bool Finish();
  void FreeGLResources();
  bool Started() const { return program_ != 0; }
  // Built and linked: only then may it draw or be asked for uniform locations.
  bool IsReady() const { return ready_; }
  GLuint GetGLID() const { return program_; }

  // Set on the bound program; a name the program lacks is ignored, as is a program still building.
  GLint Location(const char* name);
  void Set(const char* name, float v);
  void Set(const char* name, float x, float y);
  void Set(const char* name, float x, float y, float z);
  void Set(const char* name, float x, float y, float z, float w);
  void Set(const char* name, int v);

 private:
  bool Check();
  GLuint program_ = 0;
  bool ready_ = false;
  std::string key_;
  unsigned long long build_ = 0;  // which build of the registry's entry under key_
  std::unordered_map<std::string, GLint> locations_;
};

// While one is alive on this thread, Shader::Compile only starts its build; Wait then waits for
// each, in the order started. A set-up issues every compile before it waits for any, so a driver
// can build them side by side. Left without Wait, the builds go on; each program's owner picks its
// own up (Poll, Finish or Compile of the same texts). The shaders must stay in place meanwhile.
class CompileBatch {
 public:
  CompileBatch();
  ~CompileBatch();
  CompileBatch(const CompileBatch&) = delete;
  CompileBatch& operator=(const CompileBatch&) = delete;
  // True when every program built; stops at the first that failed (its error logged).
  bool Wait();

 private:
  friend class Shader;
  CompileBatch* outer_;
  std::vector<Shader*> started_;
};

// Whether the current context's driver compiles and links on threads of its own and answers
// GL_COMPLETION_STATUS_KHR without waiting (GL_KHR_parallel_shader_compile or
// GL_ARB_parallel_shader_compile).
bool ParallelCompile();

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
