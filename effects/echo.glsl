// Echo: tinted copies of the keyed person trailing behind them, each one step further along the
// trail and fainter. The body's physics swings the trail: the copies lag behind a move and
// overshoot when the body stops. The text reads bodyVel and the spring itself, so the framework
// does not also move the whole picture with the body (FX_GENERIC_INERTIA 0).

// The colour of copy k: a cosine palette turned by Hue, a step further for every copy.
vec3 echoTint(float k) {
  return 0.5 + 0.5 * cos(TAU * (Hue + 0.13 * k + vec3(0.0, 1.0 / 3.0, 2.0 / 3.0)));
}

// Copy k at uv, premultiplied: the person's soft silhouette in its tint.
vec4 echoCopy(vec2 uv, float k) {
  // Where the copy's point of the body is without swing: k steps along the trail, which leaves
  // to the left and a little up.
  vec2 body = uv - k * vec2(-Spacing, 0.3 * Spacing);
  // Read there: the spring's lag and overshoot (scaled by the framework's Inertia control) and
  // the body's velocity, image units, so a later copy lags further behind the move.
  vec2 lag = inertiaD(body) * Inertia * 2.0 - bodyVel(body) * 0.08;
  vec2 src = body - k * Swing * lag;
  float m = smoothstep(0.2, 0.6, field(src).g);
  float a = m * Opacity * pow(Fade, k - 1.0);
  return vec4(echoTint(k) * a, a);
}

void main() {
  vec2 uv = i_uv / maxUV;
  vec4 res = vec4(0.0);
  int n = int(Echoes + 0.5);
  for (int k = 1; k <= n; ++k) res = over(res, echoCopy(uv, float(k)));  // nearer copies in front
  fragColor = safePM(over(srcPM(uv), res));  // the person in front of every copy
}
