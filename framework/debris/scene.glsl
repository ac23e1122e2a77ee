#version 410 core
// The final picture of a debris frame without a live piece: the scene, exactly as the render
// pass composes it then (nothing in front, nothing behind).
in vec2 uv;
out vec4 fragColor;
uniform sampler2D fxTex;  // the scene

void main() {
  vec4 f = texture(fxTex, uv);
  float a = clamp(f.a, 0.0, 1.0);
  fragColor = vec4(clamp(f.rgb, 0.0, a), a);
}
