#include "shader.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "gl_context_key.h"
#include "log.h"

namespace ffgl {
namespace {

struct Entry {
  GLuint program = 0;
  int users = 0;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Entry> entries;
  size_t links = 0;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

std::string ContextKey() {
  char context[2 * sizeof(void*) + 3];
  std::snprintf(context, sizeof context, "%p", CurrentGlContext());
  return context;
}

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

GLuint CompileStage(GLenum stage, const std::string& text) {
  GLuint shader = glCreateShader(stage);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    LogLine((stage == GL_VERTEX_SHADER ? "Vertex Shader error: " : "Fragment Shader error: ") +
            InfoLog(shader, false));
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

GLuint Link(const std::string& vertexText, const std::string& fragmentText) {
  GLuint vs = CompileStage(GL_VERTEX_SHADER, vertexText);
  if (!vs) return 0;
  GLuint fs = CompileStage(GL_FRAGMENT_SHADER, fragmentText);
  if (!fs) {
    glDeleteShader(vs);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glBindAttribLocation(program, 0, "vPosition");
  glBindAttribLocation(program, 1, "vUV");
  glLinkProgram(program);
  glDetachShader(program, vs);
  glDetachShader(program, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    LogLine("Fragment Shader error: " + InfoLog(program, true));
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

}  // namespace

Shader::Shader(Shader&& other) noexcept
    : program_(std::exchange(other.program_, 0)),
      key_(std::move(other.key_)),
      locations_(std::move(other.locations_)) {}

Shader& Shader::operator=(Shader&& other) noexcept {
  if (this != &other) {
    FreeGLResources();
    program_ = std::exchange(other.program_, 0);
    key_ = std::move(other.key_);
    locations_ = std::move(other.locations_);
  }
  return *this;
}

bool Shader::Compile(const std::string& vertexText, const std::string& fragmentText) {
  FreeGLResources();
  std::string key = MakeKey(vertexText, fragmentText);
  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.entries.find(key);
    if (found != registry.entries.end()) {
      if (glIsProgram(found->second.program)) {
        found->second.users += 1;
        program_ = found->second.program;
        key_ = std::move(key);
        return true;
      }
      registry.entries.erase(found);  // deleted behind our back: build it again
    }
  }
  // Compiling takes long; the lock is held only around the table.
  GLuint program = Link(vertexText, fragmentText);
  if (!program) return false;
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.links += 1;
  Entry& entry = registry.entries[key];
  if (entry.program && entry.program != program) {
    glDeleteProgram(program);  // another caller entered the same key meanwhile
  } else {
    entry.program = program;
  }
  entry.users += 1;
  program_ = entry.program;
  key_ = std::move(key);
  return true;
}

void Shader::FreeGLResources() {
  locations_.clear();
  if (!program_) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.entries.find(key_);
  if (found != registry.entries.end() && found->second.program == program_) {
    if (--found->second.users <= 0) {
      glDeleteProgram(program_);
      registry.entries.erase(found);
    }
  }
  program_ = 0;
  key_.clear();
}

GLint Shader::Location(const char* name) {
  if (!program_) return -1;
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
