/*
 * Implements the GL objects the host gives a plug-in (an input texture and an output framebuffer)
 * and a snapshot of GL state used to detect what a plug-in left changed. Each helper that touches
 * pixel transfers wraps its work in a TransferScope, which saves bindings and row alignment, sets
 * neutral values, and restores the saved ones on exit. Pictures are kept top-down in Image, while
 * GL rows run bottom-up, so uploads go through BottomUp and Read flips rows back.
 * GlStateSnapshot::Capture records state in a fixed order, and Diff compares two snapshots entry
 * by entry at the same index.
 */
#include "gl_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vexhost {

namespace {

// Queries go into a four-slot array so that a name returning several values cannot overrun it.
// Only the first value is returned.
GLint Get(GLenum name) {
  GLint values[4] = {};
  glGetIntegerv(name, values);
  return values[0];
}

// Puts the 2D texture binding of the active unit, the pixel buffer bindings and the row
// alignments back when a helper is done with them.
class TransferScope {
 public:
  // The constructor saves the state and the destructor restores it, whatever path the helper
  // leaves by, including an exception. Pixel buffers are unbound so that the pointers passed to
  // glTexImage2D, glTexSubImage2D and glReadPixels count as client memory and not as buffer
  // offsets. Alignment 1 means no row padding is assumed.
  TransferScope()
      : texture_(Get(GL_TEXTURE_BINDING_2D)),
        unpackBuffer_(Get(GL_PIXEL_UNPACK_BUFFER_BINDING)),
        packBuffer_(Get(GL_PIXEL_PACK_BUFFER_BINDING)),
        unpackAlignment_(Get(GL_UNPACK_ALIGNMENT)),
        packAlignment_(Get(GL_PACK_ALIGNMENT)),
        readFramebuffer_(Get(GL_READ_FRAMEBUFFER_BINDING)) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
  }
  ~TransferScope() {
    glBindTexture(GL_TEXTURE_2D, GLuint(texture_));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpackBuffer_));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer_));
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment_);
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment_);
    // The read framebuffer is restored as well, because Read binds its own.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFramebuffer_));
  }
  TransferScope(const TransferScope&) = delete;
  TransferScope& operator=(const TransferScope&) = delete;

 private:
  // Only the texture binding of the active unit is saved, so helpers must not switch units.
  GLint texture_, unpackBuffer_, packBuffer_, unpackAlignment_, packAlignment_, readFramebuffer_;
};

// GL rows run bottom-up: row 0 of the result is the picture's last row.
std::vector<uint8_t> BottomUp(const Image& picture) {
  // Bytes per row at 4 bytes per RGBA texel. For example, with a height of 3, picture row 0 lands
  // in result row 2 and row 2 lands in row 0.
  const size_t row = size_t(picture.width()) * 4;
  std::vector<uint8_t> rows(row * picture.height());
  for (int y = 0; y < picture.height(); ++y)
    std::memcpy(&rows[row * (picture.height() - 1 - y)], picture.data() + row * y, row);
  return rows;
}

}  // namespace

InputTexture::InputTexture(const Image& picture) : InputTexture(picture, picture.width(), picture.height(), Rgba{}) {}

InputTexture::InputTexture(const Image& picture, int allocatedWidth, int allocatedHeight, Rgba padding)
    : width_(picture.width()),
      height_(picture.height()),
      allocatedWidth_(allocatedWidth),
      allocatedHeight_(allocatedHeight) {
  // An empty picture or an allocation smaller than the picture throws before any GL object is
  // made, so nothing leaks.
  if (allocatedWidth < width_ || allocatedHeight < height_ || picture.empty())
    throw std::invalid_argument("input texture allocation smaller than its picture, or no picture");
  TransferScope scope;
  // The whole allocation is filled with `padding` first. The picture then overwrites its
  // lower-left width_ x height_ corner. For example, a 100x50 picture in a 128x64 allocation
  // covers texels 0..99 by 0..49, and padding fills the rest.
  const Image fill(allocatedWidth, allocatedHeight, padding);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, allocatedWidth, allocatedHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, fill.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // After BottomUp, the picture's top row sits at texture row height_-1, so the picture stays in
  // the lower-left corner.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, BottomUp(picture).data());
}

InputTexture::~InputTexture() { glDeleteTextures(1, &texture_); }

// Only the picture's own region is rewritten, so the padding written by the constructor stays in
// place.
void InputTexture::Upload(const Image& picture) {
  if (picture.width() != width_ || picture.height() != height_)
    throw std::invalid_argument("picture size differs from the input texture's");
  TransferScope scope;
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, BottomUp(picture).data());
}

// Carries both the picture size and the allocated size, so a plug-in can scale its texture
// coordinates. For example, 100/128 across for the 128x64 allocation above.
FFGLTextureStruct InputTexture::Record() const {
  return {FFUInt32(width_), FFUInt32(height_), FFUInt32(allocatedWidth_), FFUInt32(allocatedHeight_), texture_};
}

// The texture is allocated with no data, so its contents are undefined until something draws or
// clears it.
OutputTarget::OutputTarget(int width, int height, bool depthStencil) : width_(width), height_(height) {
  TransferScope scope;
  // Binding GL_FRAMEBUFFER below changes both the draw and read bindings. TransferScope restores
  // only the read one, so the draw binding is saved here.
  const GLint drawFramebuffer = Get(GL_DRAW_FRAMEBUFFER_BINDING);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  if (depthStencil) {
    // The renderbuffer binding is saved and put back around the storage allocation.
    const GLint renderbuffer = Get(GL_RENDERBUFFER_BINDING);
    glGenRenderbuffers(1, &depthStencil_);
    glBindRenderbuffer(GL_RENDERBUFFER, depthStencil_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(renderbuffer));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil_);
  }
  // Completeness is checked while the new framebuffer is still bound. The draw binding is restored
  // before any throw.
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer));
  // A throwing constructor never runs the destructor, so the objects are deleted here. A
  // depthStencil_ of 0, when no depth buffer was requested, is ignored by glDeleteRenderbuffers.
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteRenderbuffers(1, &depthStencil_);
    glDeleteTextures(1, &texture_);
    char message[96];
    std::snprintf(message, sizeof message, "output framebuffer %dx%d is incomplete (status 0x%04X)", width, height,
                  status);
    throw std::runtime_error(message);
  }
}

OutputTarget::~OutputTarget() {
  glDeleteFramebuffers(1, &framebuffer_);
  glDeleteRenderbuffers(1, &depthStencil_);
  glDeleteTextures(1, &texture_);
}

// The binding is left in place on purpose, since this is the state handed to a plug-in. The
// viewport only covers the framebuffer; the scissor is untouched.
void OutputTarget::Bind() const {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glViewport(0, 0, width_, height_);
}

// The clear colour and the draw framebuffer binding are both restored afterwards. The write mask
// and scissor test in force still limit what glClear touches. Channels map from 0..255 to 0..1, so
// 128 becomes about 0.502.
void OutputTarget::Clear(Rgba colour) const {
  GLfloat previous[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, previous);
  const GLint drawFramebuffer = Get(GL_DRAW_FRAMEBUFFER_BINDING);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_);
  glClearColor(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(previous[0], previous[1], previous[2], previous[3]);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFramebuffer));
}

Image OutputTarget::Read() const {
  TransferScope scope;
  std::vector<uint8_t> rows(size_t(width_) * height_ * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  Image image(width_, height_);
  const size_t row = size_t(width_) * 4;
  // This undoes the bottom-up order. For example, with a height of 2, GL row 1 becomes image row
  // 0.
  for (int y = 0; y < height_; ++y) std::memcpy(image.data() + row * y, &rows[row * (height_ - 1 - y)], row);
  return image;
}

// Entries are always pushed in the same order on a given context, so Diff can match them by index.
GlStateSnapshot GlStateSnapshot::Capture() {
  GlStateSnapshot s;
  // Each lambda reads one value and appends a single-value entry. isEnum only changes how Diff
  // prints the value.
  auto integer = [&s](const char* name, GLenum pname, bool isEnum) {
    GLint values[4] = {};
    glGetIntegerv(pname, values);
    s.entries_.push_back({name, {values[0]}, isEnum});
  };
  auto enabled = [&s](const char* name, GLenum capability) {
    s.entries_.push_back({name, {GLint(glIsEnabled(capability))}, false});
  };
  integer("program", GL_CURRENT_PROGRAM, false);
  integer("active texture", GL_ACTIVE_TEXTURE, true);
  const GLint active = Get(GL_ACTIVE_TEXTURE);
  // At most 16 units are recorded, each with the 12 binding targets below, so up to 192 entries.
  const int units = std::min(16, int(Get(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS)));
  static const struct {
    const char* name;
    GLenum binding;
  } kTargets[] = {
      {"TEXTURE_1D", GL_TEXTURE_BINDING_1D},
      {"TEXTURE_2D", GL_TEXTURE_BINDING_2D},
      {"TEXTURE_3D", GL_TEXTURE_BINDING_3D},
      {"TEXTURE_1D_ARRAY", GL_TEXTURE_BINDING_1D_ARRAY},
      {"TEXTURE_2D_ARRAY", GL_TEXTURE_BINDING_2D_ARRAY},
      {"TEXTURE_RECTANGLE", GL_TEXTURE_BINDING_RECTANGLE},
      {"TEXTURE_CUBE_MAP", GL_TEXTURE_BINDING_CUBE_MAP},
      {"TEXTURE_CUBE_MAP_ARRAY", GL_TEXTURE_BINDING_CUBE_MAP_ARRAY},
      {"TEXTURE_BUFFER", GL_TEXTURE_BINDING_BUFFER},
      {"TEXTURE_2D_MULTISAMPLE", GL_TEXTURE_BINDING_2D_MULTISAMPLE},
      {"TEXTURE_2D_MULTISAMPLE_ARRAY", GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY},
      {"SAMPLER", GL_SAMPLER_BINDING},
  };
  for (int unit = 0; unit < units; ++unit) {
    // Each unit has to be made active to read its bindings. The original active unit is put back
    // right after the loop.
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    for (const auto& target : kTargets)
      integer(("unit " + std::to_string(unit) + " " + target.name).c_str(), target.binding, false);
  }
  glActiveTexture(GLenum(active));
  integer("ARRAY_BUFFER", GL_ARRAY_BUFFER_BINDING, false);
  integer("ELEMENT_ARRAY_BUFFER", GL_ELEMENT_ARRAY_BUFFER_BINDING, false);
  integer("UNIFORM_BUFFER", GL_UNIFORM_BUFFER_BINDING, false);
  integer("DRAW_INDIRECT_BUFFER", GL_DRAW_INDIRECT_BUFFER_BINDING, false);
  integer("PIXEL_PACK_BUFFER", GL_PIXEL_PACK_BUFFER_BINDING, false);
  integer("PIXEL_UNPACK_BUFFER", GL_PIXEL_UNPACK_BUFFER_BINDING, false);
  integer("TRANSFORM_FEEDBACK_BUFFER", GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, false);
  integer("COPY_READ_BUFFER", GL_COPY_READ_BUFFER_BINDING, false);
  integer("COPY_WRITE_BUFFER", GL_COPY_WRITE_BUFFER_BINDING, false);
  integer("vertex array", GL_VERTEX_ARRAY_BINDING, false);
  integer("polygon mode", GL_POLYGON_MODE, true);
  enabled("cull face", GL_CULL_FACE);
  integer("cull face mode", GL_CULL_FACE_MODE, true);
  integer("front face", GL_FRONT_FACE, true);
  enabled("blend", GL_BLEND);
  integer("blend equation rgb", GL_BLEND_EQUATION_RGB, true);
  integer("blend equation alpha", GL_BLEND_EQUATION_ALPHA, true);
  integer("blend src rgb", GL_BLEND_SRC_RGB, true);
  integer("blend dst rgb", GL_BLEND_DST_RGB, true);
  integer("blend src alpha", GL_BLEND_SRC_ALPHA, true);
  integer("blend dst alpha", GL_BLEND_DST_ALPHA, true);
  enabled("depth test", GL_DEPTH_TEST);
  integer("depth func", GL_DEPTH_FUNC, true);
  integer("depth write mask", GL_DEPTH_WRITEMASK, false);
  enabled("scissor test", GL_SCISSOR_TEST);
  GLint box[4] = {};
  glGetIntegerv(GL_SCISSOR_BOX, box);
  s.entries_.push_back({"scissor box", {box[0], box[1], box[2], box[3]}, false});
  enabled("rasterizer discard", GL_RASTERIZER_DISCARD);
  enabled("stencil test", GL_STENCIL_TEST);
  static const struct {
    const char* name;
    GLenum front, back;
    bool isEnum;
  } kStencil[] = {
      {"func", GL_STENCIL_FUNC, GL_STENCIL_BACK_FUNC, true},
      {"ref", GL_STENCIL_REF, GL_STENCIL_BACK_REF, false},
      {"value mask", GL_STENCIL_VALUE_MASK, GL_STENCIL_BACK_VALUE_MASK, false},
      {"write mask", GL_STENCIL_WRITEMASK, GL_STENCIL_BACK_WRITEMASK, false},
      {"fail", GL_STENCIL_FAIL, GL_STENCIL_BACK_FAIL, true},
      {"depth fail", GL_STENCIL_PASS_DEPTH_FAIL, GL_STENCIL_BACK_PASS_DEPTH_FAIL, true},
      {"depth pass", GL_STENCIL_PASS_DEPTH_PASS, GL_STENCIL_BACK_PASS_DEPTH_PASS, true},
  };
  for (const auto& e : kStencil) {
    integer(("stencil front " + std::string(e.name)).c_str(), e.front, e.isEnum);
    integer(("stencil back " + std::string(e.name)).c_str(), e.back, e.isEnum);
  }
  integer("stencil clear value", GL_STENCIL_CLEAR_VALUE, false);
  integer("renderbuffer", GL_RENDERBUFFER_BINDING, false);
  GLboolean mask[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  s.entries_.push_back({"colour write mask", {mask[0], mask[1], mask[2], mask[3]}, false});
  GLfloat clear[4] = {};
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  // In 1/1000: a clear colour put back through a float round trip is still the same.
  s.entries_.push_back({"clear colour",
                        {GLint(std::lround(clear[0] * 1000)), GLint(std::lround(clear[1] * 1000)),
                         GLint(std::lround(clear[2] * 1000)), GLint(std::lround(clear[3] * 1000))},
                        false});
  integer("draw framebuffer", GL_DRAW_FRAMEBUFFER_BINDING, false);
  integer("read framebuffer", GL_READ_FRAMEBUFFER_BINDING, false);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  s.entries_.push_back({"viewport", {viewport[0], viewport[1], viewport[2], viewport[3]}, false});
  // The other indices of the viewport array, which glViewport, glScissor and glEnable set too.
  for (GLuint i = 1; i < GLuint(Get(GL_MAX_VIEWPORTS)); ++i) {
    const std::string index = "[" + std::to_string(i) + "]";
    glGetIntegeri_v(GL_VIEWPORT, i, viewport);
    s.entries_.push_back({"viewport" + index, {viewport[0], viewport[1], viewport[2], viewport[3]}, false});
    s.entries_.push_back({"scissor test" + index, {GLint(glIsEnabledi(GL_SCISSOR_TEST, i))}, false});
    glGetIntegeri_v(GL_SCISSOR_BOX, i, box);
    s.entries_.push_back({"scissor box" + index, {box[0], box[1], box[2], box[3]}, false});
  }
  return s;
}

std::string GlStateSnapshot::Diff(const GlStateSnapshot& after) const {
  // Formats every value of an entry, in hexadecimal when isEnum is set and in decimal otherwise,
  // separated by spaces.
  auto show = [](const Entry& e) {
    std::string text;
    for (size_t i = 0; i < e.values.size(); ++i) {
      char value[16];
      std::snprintf(value, sizeof value, e.isEnum ? "0x%04X" : "%d", e.values[i]);
      text += (i ? " " : "") + std::string(value);
    }
    return text;
  };
  std::string diff;
  // Only indices present in both snapshots are compared, and names are taken from this snapshot. A
  // blend change, for example, yields "blend: 0 -> 1".
  for (size_t i = 0; i < std::min(entries_.size(), after.entries_.size()); ++i) {
    const Entry& a = entries_[i];
    const Entry& b = after.entries_[i];
    if (a.values != b.values) diff += a.name + ": " + show(a) + " -> " + show(b) + "\n";
  }
  return diff;
}

// A frame must fit a texture, a renderbuffer and the viewport at once. For example, limits of
// 16384, 16384 and 32768x32768 give 16384.
int MaxFrameSide() {
  GLint texture = 0, renderbuffer = 0, viewport[2] = {};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  return std::min({texture, renderbuffer, viewport[0], viewport[1]});
}

}  // namespace vexhost
