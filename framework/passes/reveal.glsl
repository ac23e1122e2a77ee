#version 410 core
// Per-pixel trail of where the picture changed (r; the count of this frame alone where the trail
// holds nothing yet). A pixel counts only when at least three of its 3 x 3 neighbourhood changed,
// so keying noise on single pixels never reveals anything. changeTex holds this frame's
// per-pixel flags (written by the stabiliser); the 3 x 3 count takes four
// linear reads placed between texels: a 2 x 2 block, two pairs and a corner. Each read is a mean
// of 0 / 1 flags, so the count is rounded back to the whole number it is.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D changeTex;
uniform sampler2D histTex;
uniform vec2 texel;
uniform float decay;
uniform float warm;

void main() {
  float n = 4.0 * texture(changeTex, uv + vec2(-0.5, -0.5) * texel).r +
            2.0 * texture(changeTex, uv + vec2(1.0, -0.5) * texel).r +
            2.0 * texture(changeTex, uv + vec2(-0.5, 1.0) * texel).r + texture(changeTex, uv + texel).r;
  n = floor(n + 0.5);
  float raw = smoothstep(2.5, 5.0, n) * warm;
  float hb = 0.5 * texture(histTex, uv).r +
             0.125 * (texture(histTex, uv + vec2(2.0 * texel.x, 0.0)).r +
                      texture(histTex, uv - vec2(2.0 * texel.x, 0.0)).r +
                      texture(histTex, uv + vec2(0.0, 2.0 * texel.y)).r +
                      texture(histTex, uv - vec2(0.0, 2.0 * texel.y)).r);
  fragColor = vec4(max(raw, hb * decay), 0.0, 0.0, 1.0);
}
