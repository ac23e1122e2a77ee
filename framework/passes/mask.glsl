#version 410 core
// Person coverage and premultiplied luma on the field grid, from a 2 x 2 supersample of the
// input. maskMode: 0 alpha, 1 luma key, 2 everything. Built with FX_MOTION 1, the same reads also
// give the motion history (second output), so the full-size input is read once for both.
in vec2 uv;
layout(location = 0) out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;
uniform float lumaKey;

#if FX_MOTION
// Motion history: r a fading trail that spreads a little each frame, so moving limbs read as
// solid regions; g this frame's raw motion; b this frame's luma, kept for the next frame's
// comparison. Luma of the stored, premultiplied colour.
layout(location = 1) out vec4 motionColor;
uniform sampler2D prevTex;
uniform float sens;
uniform float decay;
uniform float warm;

vec4 motion(float lc) {
  vec4 p = texture(prevTex, uv);
  float thr = mix(0.14, 0.012, sens);
  float raw = smoothstep(thr, 2.5 * thr + 0.02, abs(lc - p.b)) * warm;
  float nb = 0.25 * (texture(prevTex, uv + vec2(fieldTexel.x, 0.0)).r + texture(prevTex, uv - vec2(fieldTexel.x, 0.0)).r +
                     texture(prevTex, uv + vec2(0.0, fieldTexel.y)).r + texture(prevTex, uv - vec2(0.0, fieldTexel.y)).r);
  return vec4(max(raw, mix(p.r, nb, 0.5) * decay), raw, lc, 1.0);
}
#endif

void main() {
  vec2 o = fieldTexel * 0.25;
  // Half a texel inside the picture, so a padded allocation never blends into the edges.
  vec2 inside = 0.5 / vec2(textureSize(inputTexture, 0));
  int mode = int(maskMode + 0.5);
  float m = 0.0;
  float l = 0.0;
#if FX_MOTION
  float lc = 0.0;
#endif
  for (int k = 0; k < 4; ++k) {
    vec2 d = vec2((k & 1) == 0 ? -o.x : o.x, k < 2 ? -o.y : o.y);
    vec4 c = texture(inputTexture, clamp(clamp(uv + d, 0.0, 1.0) * maxUV, inside, maxUV - inside));
    vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
    float y = dot(s, vec3(0.299, 0.587, 0.114));
    float mm = c.a;
    if (mode == 1) {
      mm = c.a >= 1e-4 ? smoothstep(lumaKey - 0.04, lumaKey + 0.04, y) : 0.0;
    } else if (mode == 2) {
      mm = 1.0;
    }
    m += mm;
    l += y * c.a;
#if FX_MOTION
    lc += dot(c.rgb, vec3(0.299, 0.587, 0.114));
#endif
  }
  fragColor = vec4(m * 0.25, 0.0, 0.0, l * 0.25);
#if FX_MOTION
  motionColor = motion(lc * 0.25);
#endif
}
