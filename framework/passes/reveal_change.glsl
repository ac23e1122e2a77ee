#version 410 core
// Where the picture changed since last frame, one flag per pixel (r 0 or 1), so that the reveal
// pass can count a 3 x 3 neighbourhood with a few linear reads instead of comparing 18 texels.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform float thr;

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

void main() {
  vec4 c = texture(curTex, uv);
  vec4 o = texture(prevTex, uv);
  float changed = max(abs(luma(c.rgb) - luma(o.rgb)), 0.8 * abs(c.a - o.a)) >= thr ? 1.0 : 0.0;
  fragColor = vec4(changed, 0.0, 0.0, 1.0);
}
