#version 410 core
// Person coverage and premultiplied luma on the field grid, from a 2 x 2 supersample of the
// input. maskMode: 0 alpha, 1 luma key, 2 everything.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;
uniform float lumaKey;

void main() {
  vec2 o = fieldTexel * 0.25;
  // Half a texel inside the picture, so a padded allocation never blends into the edges.
  vec2 inside = 0.5 / vec2(textureSize(inputTexture, 0));
  int mode = int(maskMode + 0.5);
  float m = 0.0;
  float l = 0.0;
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
  }
  fragColor = vec4(m * 0.25, 0.0, 0.0, l * 0.25);
}
