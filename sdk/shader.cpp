#include "shader.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "gl_context_key.h"
#include "log.h"

namespace ffgl {
namespace {

// One program of a context. While it builds, its two shaders are kept for their logs.
struct Entry {
  GLuint program = 0;
  GLuint vertex = 0;
  GLuint fragment = 0;
  bool built = false;
  int users = 0;
  unsigned long long build = 0;
};

// Shared by every thread of the host. The lock covers the table only: a driver call under it would
// make another output's frame wait for this one's driver. The entries of one key are only ever
// touched in their context, which is current on one thread at a time.
struct Registry {
  std::mutex mutex;
  std::map<std::string, Entry> entries;
  size_t links = 0;
  unsigned long long builds = 0;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

thread_local CompileBatch* batch = nullptr;

std::string ContextKey() { return std::to_string(CurrentContextGeneration()); }

std::string MakeKey(const std::string& vertex, const std::string& fragment) {
  const std::string context = ContextKey();
  std::string key;
  key.reserve(vertex.size() + fragment.size() + 32);
  // context, vertex, geometry (none), fragment, each closed by 0x01
  key.append(context).push_back('\x01');
  key.append(vertex).push_back('\x01');
  key.push_back('\x01');
  key.append(fragment).push_back('\x01');
  return key;
}

std::string InfoLog(GLuint object, bool isProgram) {
  GLint length = 0;
  if (isProgram)
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  std::vector<char> text(static_cast<size_t>(length > 1 ? length : 1), '\0');
  if (isProgram)
    glGetProgramInfoLog(object, length, nullptr, text.data());
  else
    glGetShaderInfoLog(object, length, nullptr, text.data());
  return std::string(text.data());
}

GLuint IssueStage(GLenum stage, const std::string& text) {
  GLuint shader = glCreateShader(stage);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

void DropStages(Entry& e) {
  for (GLuint* shader : {&e.vertex, &e.fragment}) {
    if (!*shader) continue;
    if (e.program) glDetachShader(e.program, *shader);
    glDeleteShader(*shader);
    *shader = 0;
  }
}

// Gives back a build no one has taken: one that lost the race for its key, or one that something
// threw on before it was registered.
void Drop(Entry& e) {
  DropStages(e);
  glDeleteProgram(e.program);
  e.program = 0;
}

// Compiles both stages and links, asking nothing, so a driver that builds on threads of its own
// returns at once.
Entry Issue(const std::string& vertexText, const std::string& fragmentText) {
  Entry e;
  e.program = glCreateProgram();
  if (!e.program) return e;
  try {
    e.vertex = IssueStage(GL_VERTEX_SHADER, vertexText);
    e.fragment = IssueStage(GL_FRAGMENT_SHADER, fragmentText);
    glAttachShader(e.program, e.vertex);
    glAttachShader(e.program, e.fragment);
    glBindAttribLocation(e.program, 0, "vPosition");
    glBindAttribLocation(e.program, 1, "vUV");
    glLinkProgram(e.program);
  } catch (...) {
    Drop(e);
    throw;
  }
  return e;
}

// Asks the build's status (which waits for it where it is not complete): the first failing stage's
// log, or the link's, goes to the log as the synchronous build always wrote it.
bool Succeeded(const Entry& e) {
  GLint ok = GL_FALSE;
  glGetShaderiv(e.vertex, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    LogLine("Vertex Shader error: " + InfoLog(e.vertex, false));
    return false;
  }
  glGetShaderiv(e.fragment, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    LogLine("Fragment Shader error: " + InfoLog(e.fragment, false));
    return false;
  }
  glGetProgramiv(e.program, GL_LINK_STATUS, &ok);
  if (!ok) {
    LogLine("Fragment Shader error: " + InfoLog(e.program, true));
    return false;
  }
  return true;
}

}  // namespace

Shader::Shader(Shader&& other) noexcept
    : program_(std::exchange(other.program_, 0)),
      ready_(std::exchange(other.ready_, false)),
      key_(std::move(other.key_)),
      build_(std::exchange(other.build_, 0)),
      locations_(std::move(other.locations_)) {}

Shader& Shader::operator=(Shader&& other) noexcept {
  if (this != &other) {
    FreeGLResources();
    program_ = std::exchange(other.program_, 0);
    ready_ = std::exchange(other.ready_, false);
    key_ = std::move(other.key_);
    build_ = std::exchange(other.build_, 0);
    locations_ = std::move(other.locations_);
  }
  return *this;
}

bool Shader::Compile(const std::string& vertexText, const std::string& fragmentText) {
  if (!Start(vertexText, fragmentText)) return false;
  if (!batch) return Finish();
  if (!ready_) batch->started_.push_back(this);
  return true;
}

bool Shader::Start(const std::string& vertexText, const std::string& fragmentText) {
  std::string key = MakeKey(vertexText, fragmentText);
  if (program_ && key == key_) return true;  // started already, or built
  FreeGLResources();
  Registry& registry = TheRegistry();
  Entry shared;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.entries.find(key);
    if (found != registry.entries.end()) shared = found->second;
  }
  if (shared.program) {
    const bool alive = glIsProgram(shared.program);
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.entries.find(key);
    if (found != registry.entries.end() && found->second.build == shared.build) {
      if (alive) {
        Entry& e = found->second;
        e.users += 1;
        program_ = e.program;
        ready_ = e.built;
        build_ = e.build;
        key_ = std::move(key);
        return true;
      }
      registry.entries.erase(found);  // deleted behind our back: build it again
    }
  }
  // Issuing may take long (a driver that builds on the calling thread).
  Entry made = Issue(vertexText, fragmentText);
  if (!made.program) return false;
  Entry discarded;
  {
    std::unique_lock<std::mutex> lock(registry.mutex);
    registry.links += 1;
    Entry* found = nullptr;
    try {
      found = &registry.entries[key];
    } catch (...) {
      lock.unlock();
      Drop(made);
      throw;
    }
    Entry& entry = *found;
    if (entry.program && entry.program != made.program) {
      discarded = made;  // another caller entered the same key meanwhile
    } else {
      made.build = ++registry.builds;
      made.users = entry.users;
      entry = made;
    }
    entry.users += 1;
    program_ = entry.program;
    ready_ = entry.built;
    build_ = entry.build;
    key_ = std::move(key);
  }
  if (discarded.program) Drop(discarded);
  return true;
}

bool Shader::Poll() {
  if (ready_ || !program_) return ready_;
  bool settled = false;
  {
    // Another owner may have found it built, or failed and deleted it (its name is then no longer
    // one to ask about).
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.entries.find(key_);
    settled = found == registry.entries.end() || found->second.build != build_ || found->second.built;
  }
  if (settled) return Check();
  GLint done = GL_FALSE;
  glGetProgramiv(program_, GL_COMPLETION_STATUS_KHR, &done);
  return done ? Check() : false;
}

bool Shader::Finish() { return ready_ || (program_ && Check()); }

// The build is complete or may be waited for: its result, shared with every user of the entry.
bool Shader::Check() {
  Registry& registry = TheRegistry();
  Entry build;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.entries.find(key_);
    if (found == registry.entries.end() || found->second.build != build_) {
      // Another user found this build failed and gave it back.
      program_ = 0;
      key_.clear();
      return false;
    }
    if (found->second.built) return ready_ = true;
    build = found->second;
  }
  const bool ok = Succeeded(build);
  bool settled = false;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.entries.find(key_);
    if (found != registry.entries.end() && found->second.build == build_) {
      settled = true;
      // The stages are given back below, outside the lock; the entry no longer names them.
      found->second.vertex = found->second.fragment = 0;
      if (ok)
        found->second.built = true;
      else
        registry.entries.erase(found);
    }
  }
  if (settled) {
    DropStages(build);
    if (ok) return ready_ = true;
    glDeleteProgram(program_);
  }
  program_ = 0;
  key_.clear();
  return false;
}

void Shader::FreeGLResources() {
  locations_.clear();
  ready_ = false;
  if (!program_) return;
  Registry& registry = TheRegistry();
  Entry last;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.entries.find(key_);
    if (found != registry.entries.end() && found->second.build == build_ && --found->second.users <= 0) {
      last = found->second;
      registry.entries.erase(found);
    }
  }
  if (last.program) {
    DropStages(last);
    glDeleteProgram(last.program);
  }
  program_ = 0;
  key_.clear();
}

GLint Shader::Location(const char* name) {
  // Asking a program still building would wait for it.
  if (!ready_) return -1;
  auto found = locations_.find(name);
  if (found != locations_.end()) return found->second;
  GLint location = glGetUniformLocation(program_, name);
  locations_.emplace(name, location);
  return location;
}

void Shader::Set(const char* name, float v) {
  GLint l = Location(name);
  if (l >= 0) glUniform1f(l, v);
}
void Shader::Set(const char* name, float x, float y) {
  GLint l = Location(name);
  if (l >= 0) glUniform2f(l, x, y);
}
void Shader::Set(const char* name, float x, float y, float z) {
  GLint l = Location(name);
  if (l >= 0) glUniform3f(l, x, y, z);
}
void Shader::Set(const char* name, float x, float y, float z, float w) {
  GLint l = Location(name);
  if (l >= 0) glUniform4f(l, x, y, z, w);
}
void Shader::Set(const char* name, int v) {
  GLint l = Location(name);
  if (l >= 0) glUniform1i(l, v);
}

CompileBatch::CompileBatch() : outer_(batch) { batch = this; }
CompileBatch::~CompileBatch() { batch = outer_; }

bool CompileBatch::Wait() {
  std::vector<Shader*> started = std::move(started_);
  started_.clear();
  for (Shader* shader : started)
    if (!shader->Finish()) return false;
  return true;
}

bool ParallelCompile() {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (name && (std::strcmp(name, "GL_KHR_parallel_shader_compile") == 0 ||
                 std::strcmp(name, "GL_ARB_parallel_shader_compile") == 0))
      return true;
  }
  return false;
}

size_t SharedProgramCount() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.entries.size();
}

size_t ProgramLinkCount() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.links;
}

std::vector<ProgramSource> SharedPrograms() {
  const std::string context = ContextKey() + '\x01';
  std::vector<ProgramSource> out;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const auto& [key, entry] : registry.entries) {
    if (key.compare(0, context.size(), context) != 0) continue;
    // context, vertex, geometry (none), fragment, each closed by 0x01
    const size_t vertexEnd = key.find('\x01', context.size());
    const size_t fragmentStart = vertexEnd + 2;
    out.push_back({entry.program, key.substr(context.size(), vertexEnd - context.size()),
                   key.substr(fragmentStart, key.size() - 1 - fragmentStart)});
  }
  return out;
}

}  // namespace ffgl
