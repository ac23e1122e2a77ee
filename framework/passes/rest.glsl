#version 410 core
// Where the body physics has nothing to do, per field texel: r 1 where the tracked mask channels
// (g, a) change to the next texel right or up, g 1 where last frame's velocity is not zero. Only
// zero or not counts after it, so an 8-bit map of flags holds all of it.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D fieldTex;
uniform sampler2D physTex;
uniform vec2 fieldTexel;

void main() {
  vec2 f = texture(fieldTex, uv).ga;
  vec2 fx = texture(fieldTex, uv + vec2(fieldTexel.x, 0.0)).ga;
  vec2 fy = texture(fieldTex, uv + vec2(0.0, fieldTexel.y)).ga;
  vec2 v = texture(physTex, uv).rg;
  vec2 d = abs(fx - f) + abs(fy - f);
  fragColor = vec4(d.x + d.y > 0.0 ? 1.0 : 0.0, abs(v.x) + abs(v.y) > 0.0 ? 1.0 : 0.0, 0.0, 1.0);
}
