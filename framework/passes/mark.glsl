#version 410 core
// Marks the texels where one channel of a map is above zero: the fragments left write the
// stencil bit being marked (colour writes are off meanwhile).
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;
uniform int channel;

void main() {
  if (!(texture(src, uv)[channel] > 0.0)) discard;
  fragColor = vec4(0.0);
}
