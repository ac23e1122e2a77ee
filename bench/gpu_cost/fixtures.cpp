/*
 * Checks the cost model against passes whose true cost is known from their own constants.
 * DrawFixtures keeps every GL object it makes in a Scene and links three fragment programs against
 * one vertex stage. It draws each fixture into a small target of its own through RecordFrame, as a
 * frame named "fixture ...". CheckFixtures then finds those frames by name, prints their draws,
 * and compares the fragments, bytes and prices recorded against figures derived from the same
 * constants. It also checks that the budgets refuse the planted slow pass.
 */
#include "fixtures.h"

#include <cstdio>

#include "bench_util.h"
#include "budgets.h"
#include "families.h"
#include "frame_model.h"

namespace gpucost {
namespace {

// The quad's corners in clip space become uv in [0, 1]: position (-1, -1) gives uv (0, 0), and (1,
// 1) gives (1, 1).
constexpr char kVertex[] =
    "#version 410 core\n"
    "layout(location = 0) in vec2 position;\n"
    "out vec2 uv;\n"
    "void main() { uv = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }\n";

// Every fragment reads one texel of `picture` at its centre: the texels from `corner` on, as
// many as the target has fragments.
constexpr char kWindow[] =
    "#version 410 core\n"
    "in vec2 uv;\n"
    "out vec4 fragColor;\n"
    "uniform sampler2D picture;\n"
    "uniform vec2 corner;\n"
    "void main() { fragColor = texture(picture, (corner + gl_FragCoord.xy) / vec2(textureSize(picture, 0))); }\n";

// Each line feeds on the x of the one before, so the six form one dependent chain; pasted eight
// times, a turn runs 48 of them in series.
#define SLOW_BODY                                               \
  "      x = sin(x * 1.7 + 0.3) * cos(x * 0.9);\n"                \
  "      x = sqrt(abs(x) + 0.1) * sin(x * 2.3 + cos(x * 1.1));\n" \
  "      x = exp2(-abs(x)) + log2(abs(x) + 1.5) * cos(x * 3.7);\n" \
  "      x = sin(x * 2.9 + 0.7) * cos(x * 1.3) + sqrt(abs(x));\n"  \
  "      x = exp2(-abs(x) * 0.5) * sin(x * 4.1) + cos(x * 0.3);\n" \
  "      x = log2(abs(x) + 1.25) * sin(x * 5.3 + cos(x * 2.2));\n"

// A long serial loop whose every turn may take a branch; the slowest wave takes it every turn.
// The branch is far longer than the loop's own work, and too long to become a select. Its twin
// does the same work without the branch.
constexpr char kSlowBranch[] =
    "#version 410 core\n"
    "in vec2 uv;\n"
    "out vec4 fragColor;\n"
    "uniform int turns;\n"
    "uniform float edge;\n"
    "void main() {\n"
    "  float x = uv.x;\n"
    "  for (int turn = 0; turn < turns; ++turn) {\n"
    "    if (x > edge) {\n"
    SLOW_BODY SLOW_BODY SLOW_BODY SLOW_BODY SLOW_BODY SLOW_BODY SLOW_BODY SLOW_BODY
    "    }\n"
    "    x = fract(x * 3.1 + 0.17);\n"
    "  }\n"
    "  fragColor = vec4(x);\n"
    "}\n";
// With edge set to 0, as DrawFixtures does, x starts at uv.x as in kSlowBranch, and the bare
// braces run the body on every turn.
constexpr char kSlowAlways[] =
    "#version 410 core\n"
    "in vec2 uv;\n"
    "out vec4 fragColor;\n"
    "uniform int turns;\n"
    "uniform float edge;\n"
    "void main() {\n"
    "  float x = uv.x + edge;\n"
    "  for (int turn = 0; turn < turns; ++turn) {\n"
    "    {\n"
    SLOW_BODY SLOW_BODY SLOW_BODY SLOW_BODY SLOW_BODY SLOW_BODY SLOW_BODY SLOW_BODY
    "    }\n"
    "    x = fract(x * 3.1 + 0.17);\n"
    "  }\n"
    "  fragColor = vec4(x);\n"
    "}\n";

constexpr int kTurns = 200;
constexpr int kTarget = 64;                     // the stencil fixture's target side
// The stencil passes 20 x 10 = 200 of the 64 x 64 = 4096 fragments.
constexpr int kPassX = 10, kPassY = 20, kPassW = 20, kPassH = 10;  // where its stencil passes
// The 1024 x 1024 picture is larger than the 16 x 16 viewport, so MeasureReach charges it by the
// blocks it marks rather than whole.
constexpr int kWindowSide = 16, kPicture = 1024, kCorner = 100;   // the footprint fixture

// GL objects of the fixtures, released together.
struct Scene {
  // Each helper pushes what it creates here, so the destructor deletes all of it. vao and vbo stay
  // 0 until Quad first runs, and GL ignores a 0 name in the delete calls.
  std::vector<GLuint> programs, textures, framebuffers, renderbuffers, queries;
  GLuint vao = 0, vbo = 0;
  ~Scene() {
    for (GLuint p : programs) glDeleteProgram(p);
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    glDeleteFramebuffers(static_cast<GLsizei>(framebuffers.size()), framebuffers.data());
    glDeleteRenderbuffers(static_cast<GLsizei>(renderbuffers.size()), renderbuffers.data());
    glDeleteQueries(static_cast<GLsizei>(queries.size()), queries.data());
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
  }
  // A failed link keeps nothing and returns 0; the caller reads the reason from error.
  GLuint Program(const char* fragment, std::string& error) {
    const GLuint p = vexbench::LinkProgram(kVertex, fragment, error);
    if (p) programs.push_back(p);
    return p;
  }
  GLuint Texture(int w, int h) {
    // RGBA8 storage with no data, linear filtering and clamped edges. It leaves GL_TEXTURE_2D
    // unbound, which is why the caller rebinds the picture after making a target.
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    textures.push_back(t);
    return t;
  }
  // A framebuffer of one RGBA8 texture, with a stencil buffer when asked.
  GLuint Target(int w, int h, bool stencil) {
    // The colour texture is made by Texture, so the Scene owns it too.
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    framebuffers.push_back(fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Texture(w, h), 0);
    if (stencil) {
      GLuint rb = 0;
      glGenRenderbuffers(1, &rb);
      renderbuffers.push_back(rb);
      glBindRenderbuffer(GL_RENDERBUFFER, rb);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
      glBindRenderbuffer(GL_RENDERBUFFER, 0);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    }
    // The viewport is set to the target's size, so a Quad covers it, and MeasureReach's viewport
    // area is w x h.
    glViewport(0, 0, w, h);
    return fb;
  }
  // The vertex array is built on the first call only; four corners as a strip make two triangles
  // over the whole viewport.
  void Quad() {
    if (!vao) {
      const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
      glGenVertexArrays(1, &vao);
      glGenBuffers(1, &vbo);
      glBindVertexArray(vao);
      glBindBuffer(GL_ARRAY_BUFFER, vbo);
      glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
      glEnableVertexAttribArray(0);
      glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    glBindVertexArray(vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
  }
};

// Returns the first frame of that config, or null, which every caller checks.
const Frame* Find(const Recording& r, const char* config) {
  for (const Frame& f : r.frames)
    if (f.config == config) return &f;
  return nullptr;
}

}  // namespace

// rfind from position 0 tests only the prefix, space included.
bool IsFixture(const std::string& config) { return config.rfind("fixture ", 0) == 0; }

bool DrawFixtures(Recording& out, std::string& error) {
  Scene scene;
  const GLuint window = scene.Program(kWindow, error), branch = scene.Program(kSlowBranch, error),
               always = scene.Program(kSlowAlways, error);
  // On a failed link the Scene still deletes the programs already made.
  if (!window || !branch || !always) return false;
  const GLuint picture = scene.Texture(kPicture, kPicture);

  // Under the stencil test: only the fragments of one rectangle pass.
  const GLuint stencilled = scene.Target(kTarget, kTarget, true);
  // The scissor limits the clear to the 20 x 10 rectangle at (10, 20), so only there does the
  // stencil become 1; the clear value goes back to 0 afterwards.
  glEnable(GL_SCISSOR_TEST);
  glScissor(kPassX, kPassY, kPassW, kPassH);
  glClearStencil(1);
  glClear(GL_STENCIL_BUFFER_BIT);
  glClearStencil(0);
  glDisable(GL_SCISSOR_TEST);
  glEnable(GL_STENCIL_TEST);
  // Only fragments whose stencil is 1 pass, and GL_KEEP leaves the stencil as it was.
  glStencilFunc(GL_EQUAL, 1, 0xFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glUseProgram(window);
  glBindTexture(GL_TEXTURE_2D, picture);
  glUniform1i(glGetUniformLocation(window, "picture"), 0);
  // With corner 0, fragment (x, y) reads the picture's texel (x, y).
  glUniform2f(glGetUniformLocation(window, "corner"), 0, 0);
  RecordFrame(out, "fixture stencil", kTarget, kTarget, -1, [&] { scene.Quad(); });
  glDisable(GL_STENCIL_TEST);
  (void)stencilled;

  // A few fragments reading a window of a large picture.
  scene.Target(kWindowSide, kWindowSide, false);
  glBindTexture(GL_TEXTURE_2D, picture);  // making the target's texture unbound it
  // Fragment centres 0.5 to 15.5 plus 100 land on texels 100 to 115 each way.
  glUniform2f(glGetUniformLocation(window, "corner"), kCorner, kCorner);
  RecordFrame(out, "fixture footprint", kWindowSide, kWindowSide, -1, [&] { scene.Quad(); });

  // Under a conditional render whose query saw nothing.
  GLuint query = 0;
  // A query begun and ended with nothing drawn sees no samples. GL_QUERY_WAIT waits for that
  // result, so the quad is not drawn.
  glGenQueries(1, &query);
  scene.queries.push_back(query);
  glBeginQuery(GL_ANY_SAMPLES_PASSED, query);
  glEndQuery(GL_ANY_SAMPLES_PASSED);
  RecordFrame(out, "fixture conditional", kWindowSide, kWindowSide, -1, [&] {
    glBeginConditionalRender(query, GL_QUERY_WAIT);
    scene.Quad();
    glEndConditionalRender();
  });
  glBindTexture(GL_TEXTURE_2D, 0);

  // One fragment, a long serial loop.
  scene.Target(1, 1, false);
  // A 1 x 1 target gives one fragment, so one wave; both programs get the same turns and edge.
  for (const auto& [program, name] : {std::pair{branch, "fixture slow pass"}, std::pair{always, "fixture slow twin"}}) {
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "turns"), kTurns);
    glUniform1f(glGetUniformLocation(program, "edge"), 0.0f);
    RecordFrame(out, name, 1, 1, -1, [&] { scene.Quad(); });
  }
  // Restores the default program and framebuffer for whatever draws next.
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return true;
}

std::vector<std::string> CheckFixtures(const Recording& recording, const std::map<GLuint, Program>& programs) {
  std::vector<std::string> failures;
  // snprintf cuts any longer message to fit the 320 bytes.
  char line[320];
  std::printf("\nthe model's fixtures\n");
  for (const Frame& frame : recording.frames)
    if (IsFixture(frame.config))
      for (const DrawRecord& d : frame.draws)
        std::printf("%-20s fragments %6.0f  bytes read %8.0f  written %6.0f\n", frame.config.c_str(), d.fragments,
                    d.bytesRead, d.bytesWritten);
  const Frame* stencil = Find(recording, "fixture stencil");
  // 200 fragments, and 800 bytes written at 4 bytes per RGBA8 texel; both must match exactly.
  const double passing = kPassW * kPassH;
  if (!stencil || stencil->draws.size() != 1 || stencil->draws[0].fragments != passing ||
      stencil->draws[0].bytesWritten != passing * 4) {
    std::snprintf(line, sizeof line,
                  "model: a draw of which %.0f of %d fragments pass the stencil test is charged %.0f fragments, %.0f "
                  "bytes written",
                  passing, kTarget * kTarget, stencil && !stencil->draws.empty() ? stencil->draws[0].fragments : 0,
                  stencil && !stencil->draws.empty() ? stencil->draws[0].bytesWritten : 0);
    failures.push_back(line);
  }
  // The window's texels (4 bytes each), and at most the 64-byte blocks of the window one texel wider.
  const Frame* footprint = Find(recording, "fixture footprint");
  // MeasureReach marks the 2 x 2 texels of each filtered read, so texels 100 to 116 each way. At 4
  // bytes a texel BlockOf makes blocks of 4 x 4 texels, and 5 x 5 of them are reached: 1600 bytes,
  // inside 1024 to 4096.
  const double least = kWindowSide * kWindowSide * 4.0, most = 4.0 * least;
  // A missing or odd frame gives -1, which fails the lower bound.
  const double read = footprint && footprint->draws.size() == 1 ? footprint->draws[0].bytesRead : -1;
  if (read < least || read > most) {
    std::snprintf(line, sizeof line,
                  "model: %d fragments reading a %dx%d window of a %dx%d picture are charged %.0f bytes read "
                  "(the window is %.0f to %.0f)",
                  kWindowSide * kWindowSide, kWindowSide, kWindowSide, kPicture, kPicture, read, least, most);
    failures.push_back(line);
  }
  const Frame* conditional = Find(recording, "fixture conditional");
  // The frame must exist and hold no draw at all.
  if (!conditional || !conditional->draws.empty()) {
    std::snprintf(line, sizeof line, "model: a draw under a conditional render whose query saw nothing is charged");
    failures.push_back(line);
  }
  // The slowest wave takes the branch every turn: it costs what its twin without the branch
  // does. And the budgets refuse a one-fragment pass of that length.
  const Frame* slow = Find(recording, "fixture slow pass");
  const Frame* twin = Find(recording, "fixture slow twin");
  // Everything below needs both draws, so without them it stops here.
  if (!slow || !twin || slow->draws.size() != 1 || twin->draws.size() != 1) {
    failures.push_back("model: the slow pass fixtures were not recorded");
    return failures;
  }
  for (const Family& f : kFamilies) {
    // DrawCost looks up the program each draw recorded; .at throws if it is absent.
    const Cost branchy = DrawCost(programs.at(slow->draws[0].program), slow->draws[0], f);
    const Cost plain = DrawCost(programs.at(twin->draws[0].program), twin->draws[0], f);
    std::printf("%-20s %s: latency %.1f us, issue %.2f us; without the branch: latency %.1f us\n", slow->config.c_str(),
                f.name, branchy.latencyUs, branchy.issueUs, plain.latencyUs);
    // The branchy pass may price up to 5% below its twin; more than that fails.
    if (branchy.latencyUs < 0.95 * plain.latencyUs) {
      std::snprintf(line, sizeof line,
                    "model: one fragment of %d turns that may each take a branch is priced %.1f us on %s, the same "
                    "work without the branch %.1f us",
                    kTurns, branchy.latencyUs, f.name, plain.latencyUs);
      failures.push_back(line);
    }
    // The budgets are checked once, with the first family's price.
    if (&f != &kFamilies[0]) continue;
    const PricedFrame planted{slow->config, 1, 1, {{"slow pass", 1, branchy}}, 1};
    // An empty list from CheckBudgets means it raised nothing against the planted pass, so that is
    // the failure.
    if (CheckBudgets({planted}, {}).empty()) {
      std::snprintf(line, sizeof line,
                    "budgets: a one-fragment pass of %.1f us (issue %.2f us, latency %.1f us) is let through",
                    branchy.us, branchy.issueUs, branchy.latencyUs);
      failures.push_back(line);
    }
  }
  return failures;
}

}  // namespace gpucost
