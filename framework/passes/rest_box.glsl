#version 410 core
// One axis of a 10-texel box sum (offsets -5 ... 4) of non-negative values: five linear reads,
// each placed between two texels. Zero exactly when every texel in the box is zero; the 8-bit
// target clamps the sum at 1, which keeps that, and a texel of a half or more stays above zero
// after the read between it and a zero.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;
uniform vec2 dir;  // one texel along the axis

void main() {
  vec4 s = vec4(0.0);
  for (int i = 0; i < 5; ++i) s += texture(src, uv + dir * (float(2 * i) - 4.5));
  fragColor = s;
}
