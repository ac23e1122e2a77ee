#version 410 core
// One axis of the mask blurs: a small Gaussian (9 taps, sigma 2) into g and a wide one
// (15 taps three texels apart, sigma 12 texels) into b. The horizontal pass reads r, the
// vertical pass reads what the horizontal one wrote. r and a pass through.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;
uniform vec2 dir;
uniform float passIndex;

void main() {
  vec4 c = texture(src, uv);
  bool horizontal = passIndex < 0.5;
  float small = 0.0;
  float smallW = 0.0;
  for (int i = -4; i <= 4; ++i) {
    float w = exp(-float(i * i) / 8.0);
    vec4 s = texture(src, uv + dir * float(i));
    small += w * (horizontal ? s.r : s.g);
    smallW += w;
  }
  float wide = 0.0;
  float wideW = 0.0;
  for (int i = -7; i <= 7; ++i) {
    float w = exp(-float(i * i) / 32.0);
    vec4 s = texture(src, uv + dir * float(i) * 3.0);
    wide += w * (horizontal ? s.r : s.b);
    wideW += w;
  }
  fragColor = vec4(c.r, small / smallW, wide / wideW, c.a);
}
