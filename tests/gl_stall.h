// Plays a GL driver that compiles and links on threads of its own, as GPU drivers offering
// GL_KHR_parallel_shader_compile do, for tests of which calls would make a frame wait for the
// compiler. llvmpipe finishes every compile and link before the call returns, so it never shows
// such a wait by itself.
//
// A test executable that links this (with its symbols exported) interposes the shader, program
// and draw entry points for itself and for the plug-in it loads, as gl_fault does: it cannot be
// linked together with gl_fault, both hook glXGetProcAddressARB. Off, every call goes straight
// through.
#pragma once

#include <GL/glew.h>

#include <string>
#include <vector>

namespace glstall {

// While on, every shader compiled and program linked reports GL_COMPLETION_STATUS false until two
// frames after the frame of its compile or link (a compile before the first frame counts as frame
// 0), or until a call that waits for it.
void SlowDriver(bool on);
// While on, glGetStringi does not name GL_KHR_parallel_shader_compile and
// GL_ARB_parallel_shader_compile, as a driver without them.
void HideParallelCompile(bool on);

// The host's frames: calls between the two count as inside one.
void FrameBegin();
void FrameEnd();

// The calls made inside a frame on a shader or program the slow driver still reported incomplete,
// which a real driver would have waited in: a status or info-log query, a uniform-location query,
// a draw. One line each, "frame N: call(object)".
const std::vector<std::string>& Waits();
// How many times GL_COMPLETION_STATUS was asked since the last Reset.
int CompletionQueries();
// Every link ('L') and link-status query ('W', which waits for the link) since the last Reset, in
// order, inside frames or not.
const std::string& Links();
// How many programs were linked inside frames since the last Reset.
int BuildsInFrames();
// The programs linked inside a frame that were not drawn with from the frame in which the plug-in
// learnt their build was done (a completion status of true, or a call that waits), drawn later or
// never, and those deleted while still building. One line each. A build a real driver had not
// finished by the last frame is neither.
std::vector<std::string> UnusedBuilds();
// Forgets the waits, the completion queries and every object's state, and numbers frames from 0.
void Reset();

}  // namespace glstall
