#version 410 core
// Body velocity by optical flow on the mask field, and a damped spring pushed by the body's
// acceleration. One draw writes both layers: the velocity and the displacement (physField), and
// the spring's velocity with this frame's signal (for the next frame's time derivative).
// The rest map (rest.glsl, box-summed over 10 x 10 texels) says where the neighbourhood is at
// rest: where the mask field is flat the flow is exactly zero, and where last frame's velocity
// is zero so is the neighbours' mean. PHYS_FLOW and PHYS_NEIGHBOURS say whether this variant
// computes them; each variant is drawn only on the texels whose rest map says it must (marked
// in the stencil), the others get the exact zeros. Reads inside the loops name their level.
in vec2 uv;
layout(location = 0) out vec4 physOut;
layout(location = 1) out vec4 springOut;
uniform sampler2D fieldTex;
uniform sampler2D physTex;
uniform sampler2D physVTex;
uniform vec2 fieldTexel;
uniform float dt;
uniform float warm;
uniform float inertia;

// Mostly the small-blurred coverage, a little brightness.
float sig(vec2 q) {
  vec4 f = textureLod(fieldTex, q, 0.0);
  return 0.75 * f.g + 0.25 * f.a;
}

void main() {
  vec2 e = fieldTexel;
  vec4 F = texture(fieldTex, uv);
  vec4 P = texture(physTex, uv);
  vec4 V = texture(physVTex, uv);

  // Lucas-Kanade over a 5 x 5 window, 1.5 texels apart.
  float sxx = 0.0, sxy = 0.0, syy = 0.0, sxt = 0.0, syt = 0.0;
#if PHYS_FLOW
  for (int j = -2; j <= 2; ++j) {
    for (int i = -2; i <= 2; ++i) {
      vec2 q = uv + vec2(i, j) * e * 1.5;
      vec2 g = vec2(sig(q + vec2(e.x, 0.0)) - sig(q - vec2(e.x, 0.0)), sig(q + vec2(0.0, e.y)) - sig(q - vec2(0.0, e.y))) /
               (2.0 * e);
      vec4 w4 = textureLod(physVTex, q, 0.0);
      float t = (sig(q) - (0.75 * w4.b + 0.25 * w4.a)) / dt;
      float w = exp(-float(i * i + j * j) * 0.25);
      sxx += g.x * g.x * w;
      sxy += g.x * g.y * w;
      syy += g.y * g.y * w;
      sxt += g.x * t * w;
      syt += g.y * t * w;
    }
  }
#endif
  float tr = sxx + syy;
  float lambda = 0.02 * tr + 1e-3;
  float det = (sxx + lambda) * (syy + lambda) - sxy * sxy;
  vec2 vn = -vec2((syy + lambda) * sxt - sxy * syt, (sxx + lambda) * syt - sxy * sxt) / max(det, 1e-6);
  vn = clamp(vn, -4.0, 4.0);
  // Keying and sensor noise do not count as motion.
  vn *= smoothstep(0.03, 0.09, length(vn));
  // Trust the flow only where the signal has structure.
  float trust = smoothstep(20.0, 200.0, tr) * warm;

  // A wide ring of neighbours, weighted towards the inside of the body, moves limbs as a whole.
  vec2 nbr = vec2(0.0);
#if PHYS_NEIGHBOURS
  float nw = 0.0;
  for (int k = 0; k < 8; ++k) {
    float a = 6.2831853 * float(k) / 8.0;
    vec2 q = uv + vec2(cos(a), sin(a)) * e * 2.5;
    float w = 0.3 + textureLod(fieldTex, q, 0.0).g;
    nbr += textureLod(physTex, q, 0.0).rg * w;
    nw += w;
  }
  nbr /= nw;
#endif

  // The body keeps its velocity longer than empty space.
  float inside = smoothstep(0.3, 0.7, F.g);
  float keep = exp(-dt * mix(4.0, 1.5, inside));
  vec2 vel = mix(mix(nbr, P.rg, 0.35) * keep, vn, 0.6 * trust) * warm;
  vec2 acc = clamp((vel - P.rg) / dt, -6.0, 6.0);

  // About 1.6 Hz, damping ratio 0.35: lags when the body starts, overshoots when it stops.
  const float stiff = 101.0;
  float damp = 2.0 * 0.35 * sqrt(stiff);
  vec2 sv = V.rg + (-stiff * P.ba - damp * V.rg - 3.0 * inertia * acc) * dt;
  vec2 D = clamp(P.ba + sv * dt, -0.08, 0.08);
  physOut = vec4(vel, D * warm);
  springOut = vec4(sv * warm, F.g, F.a);
}
