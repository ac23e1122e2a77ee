#version 410 core
// The main pass's picture where the motion reveal shows nothing: the working input, read as the
// wrapper's last stage reads it (srcPM at the undisplaced point).
in vec2 i_uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
uniform vec2 maxUV;

void main() {
  vec2 uv0 = i_uv / maxUV;
  vec2 inside = 0.5 / vec2(textureSize(inputTexture, 0));
  fragColor = texture(inputTexture, clamp(clamp(uv0, 0.0, 1.0) * maxUV, inside, maxUV - inside));
}
