#version 410 core
// Stretches a reduced-size frame over the host viewport; the linear filter does the scaling.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;

void main() { fragColor = texture(src, uv); }
