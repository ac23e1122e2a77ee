#version 410 core
// Per-pixel trail of where the picture changed. A pixel counts only when at least three of its
// 3 x 3 neighbourhood changed, so keying noise on single pixels never reveals anything.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform sampler2D histTex;
uniform vec2 texel;
uniform float thr;
uniform float decay;
uniform float warm;

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

float changed(vec2 q) {
  vec4 c = texture(curTex, q);
  vec4 o = texture(prevTex, q);
  return max(abs(luma(c.rgb) - luma(o.rgb)), 0.8 * abs(c.a - o.a)) >= thr ? 1.0 : 0.0;
}

void main() {
  float n = 0.0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) n += changed(uv + vec2(i, j) * texel);
  float raw = smoothstep(2.5, 5.0, n) * warm;
  float hb = 0.5 * texture(histTex, uv).r +
             0.125 * (texture(histTex, uv + vec2(2.0 * texel.x, 0.0)).r +
                      texture(histTex, uv - vec2(2.0 * texel.x, 0.0)).r +
                      texture(histTex, uv + vec2(0.0, 2.0 * texel.y)).r +
                      texture(histTex, uv - vec2(0.0, 2.0 * texel.y)).r);
  fragColor = vec4(max(raw, hb * decay), raw, 0.0, 1.0);
}
