#version 410 core
// Motion history on the field grid: r a fading trail that spreads a little each frame, so
// moving limbs read as solid regions; g this frame's raw motion; b this frame's luma, kept for
// the next frame's comparison. Luma of the stored, premultiplied colour.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float sens;
uniform float decay;
uniform float warm;

void main() {
  vec2 o = fieldTexel * 0.25;
  // Half a texel inside the picture, so a padded allocation never blends into the edges.
  vec2 inside = 0.5 / vec2(textureSize(inputTexture, 0));
  float lc = 0.0;
  for (int k = 0; k < 4; ++k) {
    vec2 d = vec2((k & 1) == 0 ? -o.x : o.x, k < 2 ? -o.y : o.y);
    vec3 c = texture(inputTexture, clamp(clamp(uv + d, 0.0, 1.0) * maxUV, inside, maxUV - inside)).rgb;
    lc += dot(c, vec3(0.299, 0.587, 0.114));
  }
  lc *= 0.25;
  vec4 p = texture(prevTex, uv);
  float thr = mix(0.14, 0.012, sens);
  float raw = smoothstep(thr, 2.5 * thr + 0.02, abs(lc - p.b)) * warm;
  float nb = 0.25 * (texture(prevTex, uv + vec2(fieldTexel.x, 0.0)).r + texture(prevTex, uv - vec2(fieldTexel.x, 0.0)).r +
                     texture(prevTex, uv + vec2(0.0, fieldTexel.y)).r + texture(prevTex, uv - vec2(0.0, fieldTexel.y)).r);
  fragColor = vec4(max(raw, mix(p.r, nb, 0.5) * decay), raw, lc, 1.0);
}
