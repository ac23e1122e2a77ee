#version 410 core
// The largest value (r) in each 8 x 8 block of the texture below: the reveal trail, then each
// level of block maxima before this one, until a level is small enough for reveal_any.glsl to
// read whole. The bounds are constants, so the compiler unrolls the 64 reads and a wave waits for
// them once rather than read by read.
out vec4 fragColor;
uniform sampler2D srcTex;

void main() {
  ivec2 last = textureSize(srcTex, 0) - 1;
  ivec2 base = ivec2(gl_FragCoord.xy) * 8;
  float m = 0.0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) m = max(m, texelFetch(srcTex, min(base + ivec2(x, y), last), 0).r);
  fragColor = vec4(m, 0.0, 0.0, 1.0);
}
