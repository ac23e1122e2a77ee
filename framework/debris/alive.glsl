#version 410 core
// Whether any piece is alive as the render pass sees it (it skips a piece whose life is not above
// 0, so one that is not a number counts as alive): one fragment, kept when the answer is `want`.
// Counted by an occlusion query, it lets the GPU leave out the render pass of a frame without
// pieces, without the CPU waiting for the answer.
out vec4 fragColor;
uniform sampler2D s1Tex;  // life, grav, ang, spin
uniform int want;         // 1: kept when a piece lives; 0: kept when none does

void main() {
  bool any = false;
  for (int i = 0; i < 96; ++i) any = any || !(texelFetch(s1Tex, ivec2(i, 0), 0).x <= 0.0);
  if (any != (want == 1)) discard;
  fragColor = vec4(1.0);
}
