// Live GL objects of the current context, for tests that look for leaks. Mesa hands out fresh
// names instead of reusing freed ones, so every name ever given out lies below a name taken now.
#pragma once

#include <GL/glew.h>

namespace vextest {

// Every kind of object a context holds by name. A query object counts once it has been begun
// (GL creates it then), as every query the plug-in makes is.
inline long LiveGlObjects() {
  GLuint texture = 0, framebuffer = 0, renderbuffer = 0, buffer = 0, vertexArray = 0, query = 0, sampler = 0,
         feedback = 0, pipeline = 0;
  glGenTextures(1, &texture);
  glGenFramebuffers(1, &framebuffer);
  glGenRenderbuffers(1, &renderbuffer);
  glGenBuffers(1, &buffer);
  glGenVertexArrays(1, &vertexArray);
  glGenQueries(1, &query);
  glGenSamplers(1, &sampler);
  glGenTransformFeedbacks(1, &feedback);
  glGenProgramPipelines(1, &pipeline);
  const GLuint program = glCreateProgram();
  glDeleteTextures(1, &texture);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(1, &renderbuffer);
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &vertexArray);
  glDeleteQueries(1, &query);
  glDeleteSamplers(1, &sampler);
  glDeleteTransformFeedbacks(1, &feedback);
  glDeleteProgramPipelines(1, &pipeline);
  glDeleteProgram(program);
  long live = 0;
  for (GLuint n = 1; n < texture; ++n) live += glIsTexture(n);
  for (GLuint n = 1; n < framebuffer; ++n) live += glIsFramebuffer(n);
  for (GLuint n = 1; n < renderbuffer; ++n) live += glIsRenderbuffer(n);
  for (GLuint n = 1; n < buffer; ++n) live += glIsBuffer(n);
  for (GLuint n = 1; n < vertexArray; ++n) live += glIsVertexArray(n);
  for (GLuint n = 1; n < query; ++n) live += glIsQuery(n);
  for (GLuint n = 1; n < sampler; ++n) live += glIsSampler(n);
  for (GLuint n = 1; n < feedback; ++n) live += glIsTransformFeedback(n);
  for (GLuint n = 1; n < pipeline; ++n) live += glIsProgramPipeline(n);
  for (GLuint n = 1; n < program; ++n) live += glIsProgram(n) + glIsShader(n);
  return live;
}

}  // namespace vextest
