// Which pieces can touch each band of the output: column t < `cols` is tile column t, column
// cols + t tile row t. Row w holds, in red, the pieces 24 w to 24 w + 23: piece i is bit i % 24 of
// row i / 24, a whole number a float holds exactly. Four fragments share a band's 96 pieces, so
// the slowest wave tests 24, not 96. A tile's pieces are its column's and its row's in common, so
// a piece is kept wherever its square around the reach overlaps the tile: conservative, and every
// piece a pixel can draw is in the pixel's tile.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D s0Tex, s1Tex, s2Tex, s3Tex;
uniform vec2 tiles;   // tile columns and rows over the output (output size / tile size)
uniform int cols;     // how many texels are columns
uniform float pixel;  // one output pixel in frame heights: the margin against rounding

// A contact shadow fainter than this is left out: 1/40 of an 8-bit step of alpha.
const float SHADOW_FLOOR = 1e-4;

void main() {
  int x = int(gl_FragCoord.x);
  int word = int(gl_FragCoord.y);
  bool row = x >= cols;
  float t = float(row ? x - cols : x);
  float n = row ? tiles.y : tiles.x;
  float scale = row ? 1.0 : aspect;
  float lo = t / n * scale - pixel;
  float hi = (t + 1.0) / n * scale + pixel;
  // The render pass draws contact shadows only below uv.y 0.08.
  bool shadowBand = !row || lo < 0.08;
  uint bits = 0u;
  // Eight pieces a turn, all read before the first is tested: the wave waits for the reads once a
  // turn rather than once a piece. The tests have no branch, so the eight run interleaved.
  for (int first = word * 24; first < word * 24 + 24; first += 8) {
    vec4 S0s[8], S2s[8], S3s[8];
    float lifes[8];
    for (int j = 0; j < 8; ++j) {
      ivec2 ti = ivec2(first + j, 0);
      S0s[j] = texelFetch(s0Tex, ti, 0);
      S2s[j] = texelFetch(s2Tex, ti, 0);
      S3s[j] = texelFetch(s3Tex, ti, 0);
      lifes[j] = texelFetch(s1Tex, ti, 0).x;
    }
    uint turn = 0u;
    for (int j = 0; j < 8; ++j) {
      vec4 S0 = S0s[j], S2 = S2s[j], S3 = S3s[j];
      float life = lifes[j];
      Reach r = pieceReach(S0, S2, S3);
      float c = row ? r.cp.y : r.cp.x;
      // Written as "not outside", so a value that is not a number keeps the piece, as the render
      // pass's reach test does.
      bool reach = life > 0.0 && !(c + r.ext < lo || c - r.ext > hi);
      // The contact shadow exp(-|sp|^2 / den) * exp(-max(hgt, 0) * 12) * 0.5 of the render pass
      // reaches SHADOW_FLOOR only where |sp| along this band's axis is within the radius below.
      float hgt = S0.y - 0.03;
      float den = max(r.sz0 * r.sz0 * 2.0, 1e-6);
      float k = log(0.5 / SHADOW_FLOOR) - max(hgt, 0.0) * 12.0;
      float centre = row ? 0.03 : r.cp.x;
      float squeeze = row ? 5.0 : 1.0;  // sp.y is the height above the floor line times 5
      float d = max(max(lo - centre, centre - hi), 0.0) * squeeze;
      bool shadow = shadowBand && hgt < 0.2 && life >= 0.001 && !(d * d > den * k);
      turn |= reach || shadow ? 1u << uint(j) : 0u;
    }
    bits |= turn << uint(first - word * 24);
  }
  fragColor = vec4(float(bits), 0.0, 0.0, 0.0);
}
