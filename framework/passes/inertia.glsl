#version 410 core
// The low-pass of the spring displacement that the wrapper otherwise takes per output pixel:
// nine sunflower taps in a disc 0.04 picture heights wide, round on screen, centre counted
// twice. Done once per field texel for large renders.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D physTex;
uniform float aspYX;

void main() {
  vec2 dm = texture(physTex, clamp(uv, 0.0, 1.0)).ba * 2.0;
  for (int k = 1; k < 9; ++k) {
    float a = 2.39996 * float(k);
    float r = 0.04 * sqrt(float(k) / 8.0);
    dm += texture(physTex, clamp(uv + vec2(cos(a) * r * aspYX, sin(a) * r), 0.0, 1.0)).ba;
  }
  fragColor = vec4(dm / 10.0, 0.0, 1.0);
}
