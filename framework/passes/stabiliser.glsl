#version 410 core
// The input with its alpha smoothed over time, so a keyed edge does not shimmer. Only alpha is
// smoothed: the colour is this frame's wherever this frame's alpha means anything, and last
// frame's on an edge that is fading out, so edges do not darken. A jump of 0.45 passes at once.
// Built with FX_CHANGE 1 for the motion reveal, it also flags where the picture changed since last
// frame (second output, r 0 or 1), from the two pictures as stored, so the reveal pass can count a
// 3 x 3 neighbourhood with a few linear reads and no pass reads both full-size pictures again.
in vec2 uv;
layout(location = 0) out vec4 fragColor;
uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;

#if FX_CHANGE
layout(location = 1) out vec4 changeFlag;
uniform float thr;

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

// What an 8-bit target keeps of a value and gives back when read.
vec4 stored(vec4 v) { return floor(clamp(v, 0.0, 1.0) * 255.0 + 0.5) / 255.0; }
#endif

void main() {
  vec4 c = texture(inputTexture, uv);
  vec4 p = texture(prevTex, uv);
  float k = clamp(amin + smoothstep(0.1, 0.45, abs(c.a - p.a)), 0.0, 1.0);
  float a = warm > 0.5 ? mix(p.a, c.a, k) : c.a;
  vec3 s = c.a > 0.02 ? c.rgb / c.a : (p.a > 1e-3 ? p.rgb / p.a : vec3(0.0));
  fragColor = vec4(s * a, a);
#if FX_CHANGE
  vec4 n = stored(fragColor);
  float changed = max(abs(luma(n.rgb) - luma(p.rgb)), 0.8 * abs(n.a - p.a)) >= thr ? 1.0 : 0.0;
  changeFlag = vec4(changed, 0.0, 0.0, 1.0);
#endif
}
