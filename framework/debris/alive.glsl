#version 410 core
// Whether any piece is alive as the render pass sees it (it skips a piece whose life is not above
// 0, so one that is not a number counts as alive): one fragment, kept when the answer is `want`.
// Counted by an occlusion query, it lets the GPU leave out the render pass of a frame without
// pieces, without the CPU waiting for the answer.
out vec4 fragColor;
uniform sampler2D s1Tex;  // life, grav, ang, spin
uniform int want;         // 1: kept when a piece lives; 0: kept when none does

// Eight pieces a turn, read before any is tested: the wave waits for the reads once a turn
// rather than once a piece.
float lifeOf(int i) { return texelFetch(s1Tex, ivec2(i, 0), 0).x; }

void main() {
  float alive = 0.0;
  for (int i = 0; i < 96; i += 8) {
    vec4 a = vec4(lifeOf(i), lifeOf(i + 1), lifeOf(i + 2), lifeOf(i + 3));
    vec4 b = vec4(lifeOf(i + 4), lifeOf(i + 5), lifeOf(i + 6), lifeOf(i + 7));
    alive += dot(vec4(not(lessThanEqual(a, vec4(0.0)))) + vec4(not(lessThanEqual(b, vec4(0.0)))), vec4(1.0));
  }
  if ((alive > 0.0) != (want == 1)) discard;
  fragColor = vec4(1.0);
}
