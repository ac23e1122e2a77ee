/*
 * Draws a texture into the window's top-left corner, pixel for pixel, with a GL program built once
 * by Create. Draw composites the premultiplied colour over a checker or a dark fill, or shows the
 * raw colour. Create must run first, with the context current, because Draw relies on the program,
 * the empty vertex array and the uniform locations it stores. Release deletes them.
 */
#include "picture.h"

#include "image.h"

namespace vexhost {

namespace {

// Vertex IDs 0, 1 and 2 give the corners (0,0), (2,0) and (0,2), which map to clip positions
// (-1,-1), (3,-1) and (-1,3). That one triangle covers the whole viewport without any vertex
// buffer.
const char kVertex[] = R"(#version 410 core
void main() {
  vec2 corner = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// `origin` is the window row (bottom-up) of the picture's lowest row; the checker counts rows
// from the picture's top, as the CPU composite does.
const char kFragment[] = R"(#version 410 core
uniform sampler2D picture;
uniform vec3 dark;
uniform vec3 light;
uniform int cell;
uniform ivec2 origin;
uniform bool plain;
out vec4 colour;
void main() {
  ivec2 texel = ivec2(gl_FragCoord.xy) - origin;
  vec4 source = texelFetch(picture, texel, 0);
  ivec2 size = textureSize(picture, 0);
  ivec2 fromTop = ivec2(texel.x, size.y - 1 - texel.y);
  vec3 back = ((fromTop.x / cell + fromTop.y / cell) % 2) == 1 ? light : dark;
  colour = vec4(plain ? source.rgb : source.rgb + back * (1.0 - source.a), 1.0);
}
)";

// Returns the shader even when it fails to compile, so Create still attaches and links it. A
// fragment failure overwrites a vertex failure's message in `error`.
GLuint Compile(GLenum stage, const char* text, std::string& error) {
  const GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    error = std::string("the picture shader does not compile: ") + log;
  }
  return shader;
}

// Maps 0–255 channels to the 0–1 floats the shader compares and adds.
void Colour(GLint location, Rgba c) { glUniform3f(location, float(c.r) / 255.0f, float(c.g) / 255.0f, float(c.b) / 255.0f); }

}  // namespace

std::string Picture::Create() {
  std::string error;
  const GLuint vertex = Compile(GL_VERTEX_SHADER, kVertex, error);
  const GLuint fragment = Compile(GL_FRAGMENT_SHADER, kFragment, error);
  program_ = glCreateProgram();
  glAttachShader(program_, vertex);
  glAttachShader(program_, fragment);
  glLinkProgram(program_);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint linked = 0;
  glGetProgramiv(program_, GL_LINK_STATUS, &linked);
  // The link message is set only when no compile log was stored, so the more specific compile
  // error is the one reported.
  if (!linked && error.empty()) error = "the picture program does not link";
  // The array holds no buffers, but a core-profile draw still needs one bound.
  glGenVertexArrays(1, &vertexArray_);
  light_ = glGetUniformLocation(program_, "light");
  dark_ = glGetUniformLocation(program_, "dark");
  cell_ = glGetUniformLocation(program_, "cell");
  origin_ = glGetUniformLocation(program_, "origin");
  plain_ = glGetUniformLocation(program_, "plain");
  return error;
}

void Picture::Draw(GLuint texture, int width, int height, int windowHeight, Background background) const {
  const Checker& checker = background == Background::kChecker ? kGreyChecker : kDark;
  // GL counts window rows from the bottom. With a 720-row window and a 360-row picture, the
  // viewport starts at row 360, and `origin` maps fragment row 360 to texel row 0.
  const int bottom = windowHeight - height;
  glViewport(0, bottom, width, height);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glUseProgram(program_);
  Colour(dark_, checker.dark);
  Colour(light_, checker.light);
  glUniform1i(cell_, checker.cell);
  glUniform2i(origin_, 0, bottom);
  // When no background is chosen, alpha is ignored and only the rgb is written.
  glUniform1i(plain_, background == Background::kNone);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glBindVertexArray(vertexArray_);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // Unbinding here leaves the state the header promises to plug-ins.
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
}

void Picture::Release() {
  glDeleteProgram(program_);
  glDeleteVertexArrays(1, &vertexArray_);
  // Zeroed names make a second Release delete name 0, which GL ignores.
  program_ = vertexArray_ = 0;
}

}  // namespace vexhost
