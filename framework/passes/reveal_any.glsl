#version 410 core
// Whether the reveal shows anything this frame: the main pass's reveal weight
// smoothstep(0.02, 0.5, trail) is above 0 only where a trail value is above 0.02, and the linear
// filter never reads more than the largest texel. One fragment, kept when the answer is `want`;
// counted by an occlusion query, it lets the GPU choose the pass without the CPU waiting.
out vec4 fragColor;
uniform sampler2D blockTex;  // reveal_blocks.glsl
uniform int want;            // 1: kept when something is revealed; 0: when nothing is

void main() {
  ivec2 size = textureSize(blockTex, 0);
  bool any = false;
  for (int y = 0; y < size.y; ++y)
    for (int x = 0; x < size.x; ++x) any = any || texelFetch(blockTex, ivec2(x, y), 0).r > 0.02;
  if (any != (want == 1)) discard;
  fragColor = vec4(1.0);
}
