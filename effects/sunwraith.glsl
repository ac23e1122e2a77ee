
// ---------------------------------------------------------------- Kemo helpers
// General helpers of the Kemo effects; not every one is used by every effect.

// First statement of an effect's main: this fragment's image coordinate and its input.
#define SETUP vec2 uv = i_uv / maxUV; vec2 P = toP(uv); vec2 tx = 1.0 / max(resolution, vec2(1.0)); vec4 s4 = srcPM(uv); float a = s4.a; vec3 s = s4.a > 1e-4 ? s4.rgb / s4.a : vec3(0.0); float L = luma(s);

vec3 S(vec2 p) { return srcRGB(p); }
float LU(vec2 p) { return luma(srcRGB(p)); }

// A counter that steps r times per second.
float tick(float r) { return floor(time * r); }

// Per-pixel noise in -amt/2 .. amt/2 that changes as time advances.
float grain(float amt) { return (hash21(gl_FragCoord.xy + fract(time * 13.7) * 97.0) - 0.5) * amt; }

vec3 rgb2hsv(vec3 c) {
  vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
  vec4 p = mix(vec4(c.b, c.g, K.w, K.z), vec4(c.g, c.b, K.x, K.y), step(c.b, c.g));
  vec4 q = mix(vec4(p.x, p.y, p.w, c.r), vec4(c.r, p.y, p.z, p.x), step(p.x, c.r));
  float d = q.x - min(q.w, q.y);
  return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + 1e-10)), d / (q.x + 1e-10), q.x);
}

vec3 hsv2rgb(vec3 c) {
  vec3 p = abs(fract(c.x + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
  return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}

vec3 hueRGB(float h, float sat) { return hsv2rgb(vec3(fract(h), sat, 1.0)); }

float contrastF(float v, float c) { return clamp((v - 0.5) * (1.0 + 2.0 * c) + 0.5, 0.0, 1.0); }

// Sobel magnitude of luma, taps r pixels apart; the centre is not read.
float edgeMag(vec2 uv, float r) {
  vec2 o = r / max(resolution, vec2(1.0));
  float tl = LU(uv + vec2(-o.x, o.y));
  float tc = LU(uv + vec2(0.0, o.y));
  float tr = LU(uv + vec2(o.x, o.y));
  float ml = LU(uv + vec2(-o.x, 0.0));
  float mr = LU(uv + vec2(o.x, 0.0));
  float bl = LU(uv + vec2(-o.x, -o.y));
  float bc = LU(uv + vec2(0.0, -o.y));
  float br = LU(uv + vec2(o.x, -o.y));
  float gx = (tr + 2.0 * mr + br) - (tl + 2.0 * ml + bl);
  float gy = (tl + 2.0 * tc + tr) - (bl + 2.0 * bc + br);
  return length(vec2(gx, gy));
}

// Straight-colour blur of radius r pixels: the centre (weight 2), a ring of eight taps at r and
// one at r/2 (weight 1.5), an eighth of a turn apart. Where `ring` is false only the centre is
// read. The ring is a loop with that many turns rather than an if: llvmpipe leaves a loop once
// no pixel of a block needs another turn, but runs both sides of an if.
vec3 blurR(vec2 uv, float r, bool ring) {
  vec3 c = 2.0 * S(uv);
  float w = 2.0;
  int turns = ring ? 8 : 0;
  for (int k = 0; k < turns; ++k) {
    float ang = float(k) * 0.785398 + 0.39;
    vec2 d = vec2(cos(ang), sin(ang)) / max(resolution, vec2(1.0));
    c += S(uv + d * r) + 1.5 * S(uv + d * r * 0.5);
    w += 2.5;
  }
  return c / w;
}
vec3 blurR(vec2 uv, float r) { return blurR(uv, r, true); }

// Cellular distances: x to the nearest feature point, y to the second nearest.
vec2 vor(vec2 q) {
  vec2 c0 = floor(q);
  float d1 = 9.0;
  float d2 = 9.0;
  for (int oy = -1; oy <= 1; ++oy) {
    for (int ox = -1; ox <= 1; ++ox) {
      vec2 id = c0 + vec2(float(ox), float(oy));
      float d = length(q - id - hash22(id));
      if (d < d1) {
        d2 = d1;
        d1 = d;
      } else if (d < d2) {
        d2 = d;
      }
    }
  }
  return vec2(d1, d2);
}

// Common ending: volume lighting, Mix with the input, safePM. Straight colours and alphas are
// blended apart and multiplied only at the end. A program built while Volume_3D cannot act
// (FX_EFFECT_STAGE 0, the effect's stage parameter) leaves the lighting out.
vec4 finish(vec3 col, float alpha, vec2 uv) {
  vec4 o = srcPM(uv);
  vec3 orig = o.a > 1e-4 ? o.rgb / o.a : vec3(0.0);
#if FX_EFFECT_STAGE
  vec3 c = mix(orig, clamp(vol3D(clamp(col, 0.0, 1.0), uv, Volume_3D), 0.0, 1.0), Mix);
#else
  vec3 c = mix(orig, clamp(col, 0.0, 1.0), Mix);  // what vol3D gives back at an amount of 0
#endif
  float aa = mix(o.a, clamp(alpha, 0.0, 1.0), Mix);
  return safePM(vec4(c * aa, aa));
}

// ---------------------------------------------------------------- end Kemo helpers

// Sunwraith: golden, see-through clones of the keyed person beside the person, cut into
// jittering bands, with a halo, a white-hot rim, floor streaks and a beat pulse.

// The point of the person picture that the clone with this side factor shows at uv: shifted
// sideways, enlarged about the bottom centre (same floor line), jittered band by band.
vec2 cloneUV(vec2 uv, float side) {
  vec2 c = uv;
  c.x -= side * Spread;
  c = (c - vec2(0.5, 0.0)) / Scale + vec2(0.5, 0.0);
  float tk = floor(time * Jag_Speed);
  float band = floor(c.y * Bands);
  float j = (hash21(vec2(band, tk + side * 13.0)) - 0.5) * Jag + sin(c.y * 55.0 + time * 4.0 + side) * Jag * 0.25;
  c.x += j / ASPECT();  // j is in picture heights
  return c;
}

// The layer of clone slot i at uv (premultiplied): body, halo, rim and streaks.
vec4 cloneLayer(int i, vec2 uv, float pz, vec3 gold) {
  // Slots alternate left and right; the outer pair sits 1.9 times as far and is darker.
  float side = (i % 2 == 0 ? -1.0 : 1.0) * (1.0 + 0.9 * float(i / 2));
  float bodyF = i < 2 ? 1.0 : 0.8;
  vec3 cream = vec3(1.0, 0.9, 0.6);

  vec2 c = cloneUV(uv, side);
  if (pz > 0.0) c = mix(c, vec2(0.5) + (c - vec2(0.5)) * 0.94, pz);
  vec4 F = field(c);
  // Streaks rise from the floor at the clone's place without jitter or pulse, so they run
  // straight.
  vec2 c0 = (uv - vec2(side * Spread, 0.0) - vec2(0.5, 0.0)) / Scale + vec2(0.5, 0.0);
  float floorGlow = field(c0).b;
  // Far from the clone's silhouette every part below is exactly zero: no body (soft blur up to
  // 0.25), no rim (up to 0.12), no halo (no wide blur), no streak (floor glow up to 0.05).
  if (F.g <= 0.12 && F.b <= 0.0 && floorGlow <= 0.05) return vec4(0.0);
  // Nor is there a body or rim at a small blur of 0.12 or less, nor a streak where the floor glow
  // is 0.05 or less or above the streaks' ramp: there the layer is its halo alone, in the same
  // arithmetic as below, and a wave of such pixels skips the rest. (llvmpipe runs both sides of an
  // if, so the two share what they can.)
  float halo0 = pow(smoothstep(0.0, 0.5, F.b), 0.7);
  if (F.g <= 0.12 && (floorGlow <= 0.05 || c0.y >= 0.55)) {
    float g = clamp(halo0 * 0.85 * Glow, 0.0, 1.0);
    return vec4(vec3(1.0, 0.86, 0.42) * g * 0.9, g * 0.6);
  }
  float m = smoothstep(0.25, 0.65, F.g);
  float a1 = m * Clone_Fade * 0.6;

  // Only the person's blurred brightness enters the clone, not its hues; it counts only where
  // the body has alpha, so the blur's ring is read only there.
  vec3 cc = blurR(c, Blur, a1 > 0.0);
  float l = luma(cc);
  vec3 body = mix(gold, cream, 0.35 + 0.4 * l) * (0.75 + 0.35 * l) * bodyF;

  float halo = halo0 * (1.0 - m);
  float rimIn = smoothstep(0.12, 0.45, F.g) * (1.0 - smoothstep(0.45, 0.85, F.g));

  // The noise is taken only where the floor ramp and the silhouette leave some streak.
  float streak = Streaks * smoothstep(0.55, 0.05, c0.y) * smoothstep(0.05, 0.4, floorGlow);
  if (streak > 0.0) {
    float h2 = pow(vnoise(vec2(c0.x * ASPECT() * 70.0, 0.5)), 3.0) * 2.0;
    float h4 = 0.7 + 0.3 * vnoise(vec2(c0.x * 30.0, time * 6.0));
    streak *= h2 * h4;
  }

  vec3 glowC = mix(vec3(1.0, 0.86, 0.42), vec3(1.0, 0.96, 0.8), clamp(rimIn + streak, 0.0, 1.0));
  float g = clamp((halo * 0.85 + rimIn * 0.9 + streak) * Glow, 0.0, 1.0);

  // Body and glow carry more light than their alpha covers: they brighten what lies behind.
  vec4 cl = vec4(body * a1 * 1.25, a1 * 0.75);
  return over(vec4(glowC * g * 0.9, g * 0.6), cl);
}

void main() {
  SETUP

  vec4 res = vec4(0.0);
  // An opaque person covers every clone exactly (over() gives back a top layer of alpha 1), so
  // the clones are drawn only where the person lets something through.
  if (a < 1.0) {
    // Zoom pulse on about half of the beats, falling to nothing by 35 % of the beat.
    float bp = fract(beatClock * 4.0);
    float k = floor(beatClock * 4.0);
    float pz = Pulse * (1.0 - smoothstep(0.0, 0.35, bp)) * step(0.5, hash11(k * 1.3));
    vec3 gold = mix(vec3(0.86, 0.84, 0.72), vec3(0.95, 0.85, 0.48), Warmth);

    // Slots 0 .. n-1, each behind the ones drawn before it. The test comes after the body, so
    // no slot past the last is run with every pixel masked off.
    int n = int(Clones + 0.5);
    if (n > 0) {
      int i = 0;
      do {
        res = over(res, cloneLayer(i, uv, pz, gold));
      } while (++i < min(n, 4));
    }
  }

  res = over(outPM(s, a), res);  // the real person in front of all
  // The clamp is where the additive excess of clones and glow saturates.
  vec3 col = res.a > 1e-4 ? clamp(res.rgb / res.a, 0.0, 1.0) : vec3(0.0);
  fragColor = finish(col, res.a, uv);
}
