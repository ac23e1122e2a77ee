#version 410 core
// The input with its alpha smoothed over time, so a keyed edge does not shimmer. Only alpha is
// smoothed: the colour is this frame's wherever this frame's alpha means anything, and last
// frame's on an edge that is fading out, so edges do not darken. A jump of 0.45 passes at once.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;

void main() {
  vec4 c = texture(inputTexture, uv);
  vec4 p = texture(prevTex, uv);
  float k = clamp(amin + smoothstep(0.1, 0.45, abs(c.a - p.a)), 0.0, 1.0);
  float a = warm > 0.5 ? mix(p.a, c.a, k) : c.a;
  vec3 s = c.a > 0.02 ? c.rgb / c.a : (p.a > 1e-3 ? p.rgb / p.a : vec3(0.0));
  fragColor = vec4(s * a, a);
}
