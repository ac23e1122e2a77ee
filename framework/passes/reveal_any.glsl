#version 410 core
// Whether the reveal shows anything this frame: the main pass's reveal weight
// smoothstep(0.02, 0.5, trail) is above 0 only where a trail value is above 0.02, and the linear
// filter never reads more than the largest texel. One fragment reads the last level of block
// maxima (reveal_blocks.glsl), at most 8 x 8 texels, and is kept when the answer is `want`;
// counted by an occlusion query, it lets the GPU choose the pass without the CPU waiting.
out vec4 fragColor;
uniform sampler2D blockTex;  // the last level of block maxima
uniform int want;            // 1: kept when something is revealed; 0: when nothing is

void main() {
  ivec2 last = textureSize(blockTex, 0) - 1;
  float m = 0.0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) m = max(m, texelFetch(blockTex, min(ivec2(x, y), last), 0).r);
  if ((m > 0.02) != (want == 1)) discard;
  fragColor = vec4(1.0);
}
