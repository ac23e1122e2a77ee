/*
 * Pretends shader compiles and program links finish frames after they really do, and records which
 * calls would have waited for them. GLEW's lookups pass through glXGetProcAddressARB, which hands
 * out the hooks in kHooks and keeps the driver's pointers in their real* fields; glDrawArrays and
 * glDrawElements find the driver's versions through RTLD_NEXT instead. While slow is on, compiles
 * and links stamp readyAt with the frame they become ready. Completion-status queries answer false
 * until that frame, and the calls that wait clear the stamp and log a wait if they come inside a
 * frame. Links made inside frames get a Build record, which Learnt, DrawWith and DeleteProgram
 * fill in and UnusedBuilds reads.
 */
#include "gl_stall.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace glstall {
namespace {

bool slow = false;
bool hide = false;
bool inFrame = false;
int frame = 0;  // the current or last frame; 0 before the first
int completionQueries = 0;
std::vector<std::string> waits;
std::string links;
// Shaders and programs share one name space: the frame from which each reports complete.
std::map<GLuint, int> readyAt;
// Programs linked inside a frame: the first frame in which the plug-in learnt the build was done
// (a completion status of true, or a call that waits for it), the first frame that drew with it,
// and whether it was deleted before it was done; 0 for not yet.
struct Build {
  int complete = 0;
  int drawn = 0;
  bool givenUp = false;
};
std::map<GLuint, Build> builds;

// Keeps only the first frame: later calls leave it alone, and programs linked outside frames have
// no record.
void Learnt(GLuint program) {
  const auto built = builds.find(program);
  if (inFrame && built != builds.end() && built->second.complete == 0) built->second.complete = frame;
}

// An object with no stamp counts as complete, whether slow was off at its compile or link or a
// waiting call already cleared it. Linked in frame 3, it is ready at 5: frames 3 and 4 report
// incomplete, and frame 5 reports complete.
bool Incomplete(GLuint object) {
  const auto found = readyAt.find(object);
  return found != readyAt.end() && frame < found->second;
}

void Started(GLuint object) {
  // A compile or link before the first frame has frame 0, so it is ready from frame 2.
  if (slow) readyAt[object] = frame + 2;
}

// A call a real driver answers only once the object is built: inside a frame it is a wait, and
// after it the object is complete either way.
void Waited(const char* call, GLuint object) {
  // A wait is logged only inside a frame, and at most once per stamp, because the erase below runs
  // either way and later calls then see the object as complete.
  if (inFrame && Incomplete(object))
    waits.push_back("frame " + std::to_string(frame) + ": " + call + "(" + std::to_string(object) + ")");
  readyAt.erase(object);
}

std::string Named(const char* call, GLenum pname) {
  char text[64];
  std::snprintf(text, sizeof text, "%s 0x%04X", call, pname);
  return text;
}

template <typename Fn>
Fn Next(const char* name) {
  // RTLD_NEXT skips this executable's own definitions and finds the next one, the driver's.
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The driver's own entry points, as glXGetProcAddressARB gave them to GLEW.
PFNGLCOMPILESHADERPROC realCompileShader = nullptr;
PFNGLLINKPROGRAMPROC realLinkProgram = nullptr;
PFNGLGETSHADERIVPROC realGetShaderiv = nullptr;
PFNGLGETPROGRAMIVPROC realGetProgramiv = nullptr;
PFNGLGETSHADERINFOLOGPROC realGetShaderInfoLog = nullptr;
PFNGLGETPROGRAMINFOLOGPROC realGetProgramInfoLog = nullptr;
PFNGLGETUNIFORMLOCATIONPROC realGetUniformLocation = nullptr;
PFNGLDELETEPROGRAMPROC realDeleteProgram = nullptr;
PFNGLGETSTRINGIPROC realGetStringi = nullptr;

void GLAPIENTRY CompileShader(GLuint shader) {
  realCompileShader(shader);
  Started(shader);
}

void GLAPIENTRY LinkProgram(GLuint program) {
  realLinkProgram(program);
  Started(program);
  // A relink inside a frame starts a fresh record, dropping any earlier frames.
  if (inFrame) builds[program] = {};
  links += 'L';
}

void GLAPIENTRY GetShaderiv(GLuint shader, GLenum pname, GLint* params) {
  if (pname == GL_COMPLETION_STATUS_KHR) {
    ++completionQueries;
    // Answers before the driver is asked, so while the stamp holds, the real status is never read.
    if (Incomplete(shader)) {
      *params = GL_FALSE;
      return;
    }
  } else {
    Waited(Named("glGetShaderiv", pname).c_str(), shader);
  }
  realGetShaderiv(shader, pname, params);
}

void GLAPIENTRY GetProgramiv(GLuint program, GLenum pname, GLint* params) {
  if (pname == GL_COMPLETION_STATUS_KHR) {
    ++completionQueries;
    if (Incomplete(program)) {
      *params = GL_FALSE;
      return;
    }
    realGetProgramiv(program, pname, params);
    // Only a true status counts as learning that the build is done; a false one leaves the record
    // open.
    if (*params) Learnt(program);
    return;
  }
  // Any other parameter needs the finished program, so it counts as a wait and as learning that
  // the build is done.
  Waited(Named("glGetProgramiv", pname).c_str(), program);
  Learnt(program);
  if (pname == GL_LINK_STATUS) links += 'W';
  realGetProgramiv(program, pname, params);
}

void GLAPIENTRY GetShaderInfoLog(GLuint shader, GLsizei size, GLsizei* length, GLchar* log) {
  Waited("glGetShaderInfoLog", shader);
  realGetShaderInfoLog(shader, size, length, log);
}

void GLAPIENTRY GetProgramInfoLog(GLuint program, GLsizei size, GLsizei* length, GLchar* log) {
  Waited("glGetProgramInfoLog", program);
  realGetProgramInfoLog(program, size, length, log);
}

void GLAPIENTRY DeleteProgram(GLuint program) {
  const auto built = builds.find(program);
  // Deleting before the build was learnt is logged as given up; the record stays, so UnusedBuilds
  // still lists it.
  if (built != builds.end() && built->second.complete == 0) built->second.givenUp = true;
  realDeleteProgram(program);
}

GLint GLAPIENTRY GetUniformLocation(GLuint program, const GLchar* name) {
  Waited("glGetUniformLocation", program);
  return realGetUniformLocation(program, name);
}

const GLubyte* GLAPIENTRY GetStringi(GLenum name, GLuint index) {
  const GLubyte* text = realGetStringi(name, index);
  const char* s = reinterpret_cast<const char*>(text);
  // The name is swapped rather than dropped, so the count of extensions stays the same and only a
  // name search misses it.
  if (hide && name == GL_EXTENSIONS && s &&
      (std::strcmp(s, "GL_KHR_parallel_shader_compile") == 0 || std::strcmp(s, "GL_ARB_parallel_shader_compile") == 0))
    return reinterpret_cast<const GLubyte*>("GL_VEX_hidden_by_test");
  return text;
}

void DrawWith() {
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  // Zero means no program is bound, so the draw waits for nothing.
  if (program <= 0) return;
  Waited("draw with program", static_cast<GLuint>(program));
  const auto built = builds.find(static_cast<GLuint>(program));
  if (inFrame && built != builds.end() && built->second.drawn == 0) built->second.drawn = frame;
}

using ProcAddress = void (*)();
struct Hook {
  const char* name;
  ProcAddress* real;
  ProcAddress ours;
};

template <typename Fn>
Hook Make(const char* name, Fn* real, Fn ours) {
  // Every hook is cast to the one pointer type so that a single table holds them; callers cast
  // back to the proper type.
  return {name, reinterpret_cast<ProcAddress*>(real), reinterpret_cast<ProcAddress>(ours)};
}

const Hook kHooks[] = {
    Make("glCompileShader", &realCompileShader, &CompileShader),
    Make("glLinkProgram", &realLinkProgram, &LinkProgram),
    Make("glGetShaderiv", &realGetShaderiv, &GetShaderiv),
    Make("glGetProgramiv", &realGetProgramiv, &GetProgramiv),
    Make("glGetShaderInfoLog", &realGetShaderInfoLog, &GetShaderInfoLog),
    Make("glGetProgramInfoLog", &realGetProgramInfoLog, &GetProgramInfoLog),
    Make("glGetUniformLocation", &realGetUniformLocation, &GetUniformLocation),
    Make("glDeleteProgram", &realDeleteProgram, &DeleteProgram),
    Make("glGetStringi", &realGetStringi, &GetStringi),
};

}  // namespace

void SlowDriver(bool on) { slow = on; }
void HideParallelCompile(bool on) { hide = on; }
void FrameBegin() {
  ++frame;
  inFrame = true;
}
void FrameEnd() { inFrame = false; }
const std::vector<std::string>& Waits() { return waits; }
int CompletionQueries() { return completionQueries; }
const std::string& Links() { return links; }
int BuildsInFrames() { return static_cast<int>(builds.size()); }
std::vector<std::string> UnusedBuilds() {
  std::vector<std::string> unused;
  for (const auto& [program, build] : builds) {
    const std::string name = "program " + std::to_string(program) + ": ";
    // Given-up wins. A build never learnt as done is not listed. One done in frame 4 is listed if
    // it was first drawn with in frame 5 or never, but not if it was first drawn with in frame 4.
    if (build.givenUp)
      unused.push_back(name + "deleted while it was building");
    else if (build.complete && build.drawn != build.complete)
      unused.push_back(name + "done in frame " + std::to_string(build.complete) + ", " +
                       (build.drawn ? "first drawn with in frame " + std::to_string(build.drawn) : "never drawn with"));
  }
  return unused;
}
void Reset() {
  waits.clear();
  links.clear();
  readyAt.clear();
  builds.clear();
  completionQueries = 0;
  // slow, hide and inFrame keep their values.
  frame = 0;
}

}  // namespace glstall

// GL 1.1 entry points are linked directly, not loaded through GLEW.
extern "C" void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  using Fn = void (*)(GLenum, GLint, GLsizei);
  // Looked up once, on the first draw.
  static const Fn real = glstall::Next<Fn>("glDrawArrays");
  glstall::DrawWith();
  real(mode, first, count);
}

extern "C" void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
  using Fn = void (*)(GLenum, GLsizei, GLenum, const void*);
  static const Fn real = glstall::Next<Fn>("glDrawElements");
  glstall::DrawWith();
  real(mode, count, type, indices);
}

// GLEW loads every later entry point through this (see gl_fault.cpp).
extern "C" glstall::ProcAddress glXGetProcAddressARB(const GLubyte* name) {
  using Fn = glstall::ProcAddress (*)(const GLubyte*);
  static const Fn real = glstall::Next<Fn>("glXGetProcAddressARB");
  const glstall::ProcAddress found = real ? real(name) : nullptr;
  // A missing entry point stays missing and leaves the hook's real pointer untouched.
  if (!found) return found;
  for (const glstall::Hook& hook : glstall::kHooks) {
    if (std::strcmp(reinterpret_cast<const char*>(name), hook.name) == 0) {
      *hook.real = found;
      return hook.ours;
    }
  }
  return found;
}
