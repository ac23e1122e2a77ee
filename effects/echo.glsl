// Echo: tinted copies of the keyed person trailing behind them, each one step further along the
// trail and fainter. The body's physics swings the trail: the copies lag behind a move and
// overshoot when the body stops. The text reads the body's spring itself (inertiaD), so the
// framework does not also move the whole picture with the body (FX_GENERIC_INERTIA 0).

// The colour of copy k: a cosine palette turned by Hue, a step further for every copy.
vec3 echoTint(float k) {
  return 0.5 + 0.5 * cos(TAU * (Hue + 0.13 * k + vec3(0.0, 1.0 / 3.0, 2.0 / 3.0)));
}

// Copy k at uv, premultiplied: the person's soft silhouette in its tint.
vec4 echoCopy(vec2 uv, float k) {
  // Where the copy's point of the body is without swing: k steps along the trail, which leaves
  // to the left and a little up.
  vec2 body = uv - k * vec2(-Spacing, 0.3 * Spacing);
  // The body's spring there, low-passed over seven taps in a disc 0.04 high and limited to 0.02
  // image units (the framework's Inertia control scales it): it lags behind a move and overshoots
  // when the body stops. Each later copy swings one step further.
  vec2 lag = vec2(0.0);
  for (int t = 0; t < 7; ++t) {
    float r = t == 0 ? 0.0 : 0.04;
    lag += inertiaD(body + r * vec2(cos(float(t) * 1.0472) / ASPECT(), sin(float(t) * 1.0472)));
  }
  lag /= 7.0;
  lag *= min(1.0, 0.02 / max(length(lag), 1e-6)) * Inertia;
  vec2 src = body - k * Swing * lag;
  float m = smoothstep(0.2, 0.6, field(src).g);
  // The host may send any value: Fade stays within its declared range (0.2 ... 1), off pow(0, 0).
  float a = m * Opacity * pow(clamp(Fade, 0.2, 1.0), k - 1.0);
  return vec4(echoTint(k) * a, a);
}

void main() {
  vec2 uv = i_uv / maxUV;
  vec4 res = vec4(0.0);
  // The host may send any value: the count stays within Echoes' declared range (1 ... 5).
  int n = int(clamp(Echoes, 1.0, 5.0) + 0.5);
  for (int k = 1; k <= n; ++k) res = over(res, echoCopy(uv, float(k)));  // nearer copies in front
  fragColor = safePM(over(srcPM(uv), res));  // the person in front of every copy
}
