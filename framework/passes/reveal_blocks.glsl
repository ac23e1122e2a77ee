#version 410 core
// The largest trail value in each 16 x 16 block of the reveal trail, so that whether anything is
// revealed anywhere can be asked of a few thousand texels instead of the whole trail.
out vec4 fragColor;
uniform sampler2D trailTex;

void main() {
  ivec2 size = textureSize(trailTex, 0);
  ivec2 base = ivec2(gl_FragCoord.xy) * 16;
  float m = 0.0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) m = max(m, texelFetch(trailTex, min(base + ivec2(x, y), size - 1), 0).r);
  fragColor = vec4(m, 0.0, 0.0, 1.0);
}
