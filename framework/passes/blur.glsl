#version 410 core
// One axis of the mask blurs: a small Gaussian (9 taps, sigma 2) into r and a wide one
// (15 taps three texels apart, sigma 12 texels) into g. The horizontal pass reads the coverage
// (r) for both, the vertical pass what the horizontal one wrote.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;
uniform vec2 dir;
uniform float passIndex;

void main() {
  bool horizontal = passIndex < 0.5;
  float small = 0.0;
  float smallW = 0.0;
  for (int i = -4; i <= 4; ++i) {
    float w = exp(-float(i * i) / 8.0);
    small += w * texture(src, uv + dir * float(i)).r;
    smallW += w;
  }
  float wide = 0.0;
  float wideW = 0.0;
  for (int i = -7; i <= 7; ++i) {
    float w = exp(-float(i * i) / 32.0);
    vec4 s = texture(src, uv + dir * float(i) * 3.0);
    wide += w * (horizontal ? s.r : s.g);
    wideW += w;
  }
  fragColor = vec4(small / smallW, wide / wideW, 0.0, 1.0);
}
