// The true turns of each listed loop in a draw: the size of the texture a loop walks, a uniform
// (the clones), the bins the debris render pass reads, or a constant bound.
#include "loops.h"

#include <algorithm>
#include <cmath>

namespace gpucost {
namespace {

Turns Fixed(double n) { return {n, n}; }

// The debris render pass: each 8 x 8 tile of the output (one wave) visits the pieces its
// column's and its row's bins have in common, read back from the bins it samples.
Turns BinnedPieces(const DrawState& d) {
  int w = 0, h = 0;
  const GLuint bins = d.Texture("binTex", w, h);
  const int cols = d.UniformInt("cols");
  if (!bins || cols <= 0 || w <= cols) return Fixed(0);
  const std::vector<float> texels = ReadTexture(bins, w, h);
  Turns t;
  double sum = 0, tiles = 0;
  for (int c = 0; c < cols; ++c)
    for (int r = cols; r < w; ++r) {
      int n = 0;
      for (int k = 0; k < h; ++k)
        n += __builtin_popcount(static_cast<unsigned>(texels[(k * w + c) * 4]) &
                                static_cast<unsigned>(texels[(k * w + r) * 4]));
      sum += n;
      tiles += 1;
      t.max = std::max(t.max, static_cast<double>(n));
    }
  t.mean = tiles > 0 ? sum / tiles : 0;
  return t;
}

// The effect's clone blur ring turns 8 times where the clone has a body (the soft blur of the
// mask field above 0.25 at the clone's place) and not at all elsewhere; a clone is the person's
// silhouette moved aside, so the share of 8 x 8 tiles of the output (one wave each) where the
// person's soft blur passes 0.25 is the share of waves that turn the ring, clone by clone.
Turns CloneRing(const DrawState& d) {
  const double clones = std::min(4.0, std::floor(d.Uniform("Clones") + 0.5));
  int w = 0, h = 0;
  const GLuint field = d.Texture("maskField", w, h);
  GLint view[4] = {};
  glGetIntegerv(GL_VIEWPORT, view);
  if (!field || view[2] <= 0 || view[3] <= 0) return Fixed(8 * clones);
  const std::vector<float> texels = ReadTexture(field, w, h);
  const int tilesX = (view[2] + 7) / 8, tilesY = (view[3] + 7) / 8;
  double body = 0;
  for (int ty = 0; ty < tilesY; ++ty)
    for (int tx = 0; tx < tilesX; ++tx) {
      // The field texels the tile covers, one more each way for the linear filter.
      const int x0 = std::max(0, tx * 8 * w / view[2] - 1), x1 = std::min(w - 1, ((tx + 1) * 8 * w + view[2] - 1) / view[2]);
      const int y0 = std::max(0, ty * 8 * h / view[3] - 1), y1 = std::min(h - 1, ((ty + 1) * 8 * h + view[3] - 1) / view[3]);
      bool any = false;
      for (int y = y0; y <= y1 && !any; ++y)
        for (int x = x0; x <= x1 && !any; ++x) any = texels[(static_cast<size_t>(y) * w + x) * 4 + 1] > 0.25f;
      body += any;
    }
  return {8 * clones * body / (static_cast<double>(tilesX) * tilesY), 8 * clones};
}

}  // namespace

const std::vector<Loop>& Loops() {
  static const std::vector<Loop> loops = {
      // The reveal test: every block maximum, one fragment.
      {"for (int y = 0; y < size.y; ++y)", 32,
       [](const DrawState& d) {
         int w = 0, h = 0;
         d.Texture("blockTex", w, h);
         return Fixed(static_cast<double>(w) * h);
       }},
      // Debris: whether any piece lives, 96 pieces in one fragment (one a turn, then eight).
      {"for (int i = 0; i < 96; ++i) any", 8, [](const DrawState&) { return Fixed(96); }},
      {"for (int i = 0; i < 96; i += 8) {", 8, [](const DrawState&) { return Fixed(12); }},
      // Debris bins: 24 pieces for each tile column and row and each of its four words, eight a turn.
      {"for (int first = word * 24; first < word * 24 + 24; first += 8) {", 8,
       [](const DrawState&) { return Fixed(3); }},
      // Debris simulation: up to 24 birth points, four a turn; a wave turns as long as its slowest
      // piece, and a piece that finds no point turns all six.
      {"for (int first = 0; first < 24 && !found; first += 4) {", 8, [](const DrawState&) { return Fixed(6); }},
      // Debris render: the scan for the next bin word (a test per piece, one to leave, at most 3
      // steps over a pixel's run), inside the loop over the tile's pieces (the scan and the test
      // that leaves are the inner loop's share).
      {"for (; bits == 0u && word < 3; bits = mask[word]) ++word;", 32,
       [](const DrawState& d) {
         const Turns p = BinnedPieces(d);
         return Turns{p.mean + 4, p.max + 4};
       }},
      {"for (;;) {", 8, BinnedPieces},
      // The model's fixture of a slow pass: as many turns as it is told.
      {"for (int turn = 0; turn < turns; ++turn) {", 8, [](const DrawState& d) { return Fixed(d.UniformInt("turns")); }},
      // The effect: each clone's blur ring, inside the loop over the clones.
      {"for (int k = 0; k < turns; ++k) {", 32, CloneRing},
      {"do {", 8, [](const DrawState& d) { return Fixed(std::min(4.0, std::floor(d.Uniform("Clones") + 0.5))); }},
  };
  return loops;
}


}  // namespace gpucost
