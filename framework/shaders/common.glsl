
// ---------------------------------------------------------------- VexFX common
// Shared vocabulary of every effect program: framework uniforms and field accessors,
// coordinate spaces, hashes and noise, colour and premultiplied-alpha helpers.
// Positions are image coordinates (0..1 over the picture, y up) unless named P (aspect space).
// Needs resolution, time, inputTexture, Scope, Mask_Source, Luma_Key and Inertia declared ahead.

#define PI 3.14159265359
#define TAU 6.28318530718

uniform vec2 maxUV;           // used fraction of the input texture
uniform sampler2D maskField;  // r mask, g soft blur, b wide blur, a luma
uniform vec2 fieldTexel;      // one maskField texel in image units
uniform float beatClock;      // bars elapsed, fractional
uniform sampler2D motionField;  // r motion history, g raw motion, b luma
uniform sampler2D physField;    // rg body velocity (image units/s), ba spring displacement

// Every sampler read clamps its position, so reads past the picture repeat its edge
// whatever the texture's wrap mode.
vec4 field(vec2 p) { return texture(maskField, clamp(p, 0.0, 1.0)); }
vec4 motionAt(vec2 p) { return texture(motionField, clamp(p, 0.0, 1.0)); }
vec2 bodyVel(vec2 p) { return texture(physField, clamp(p, 0.0, 1.0)).rg; }
vec2 inertiaD(vec2 p) { return texture(physField, clamp(p, 0.0, 1.0)).ba; }

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

// A zero height (an unset resolution) must not divide by zero.
float ASPECT() { return resolution.x / max(resolution.y, 1.0); }
float PX() { return 1.0 / max(resolution.y, 1.0); }
vec2 toP(vec2 uv) { return vec2(uv.x * ASPECT(), uv.y); }
vec2 toUV(vec2 P) { return vec2(P.x / ASPECT(), P.y); }

// Anticlockwise with y up.
mat2 rot2(float a) { return mat2(cos(a), sin(a), -sin(a), cos(a)); }

// Reads stay half a texel inside the picture: a host may hand over a larger texture, and the
// linear filter would otherwise blend its padding into the right and top edges.
vec4 srcPM(vec2 p) {
  vec2 inside = 0.5 / vec2(textureSize(inputTexture, 0));
  return texture(inputTexture, clamp(clamp(p, 0.0, 1.0) * maxUV, inside, maxUV - inside));
}
vec3 srcRGB(vec2 p) {
  vec4 c = srcPM(p);
  return c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
}

// The per-pixel rule of the mask pass, at full resolution.
float maskAt(vec2 p) {
  vec4 c = srcPM(p);
  if (Scope < 0.5) return 1.0;  // "Full Frame": everything is the person
  int m = int(Mask_Source + 0.5);
  if (m == 1) {
    vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
    return smoothstep(Luma_Key - 0.04, Luma_Key + 0.04, luma(s)) * step(1e-4, c.a);
  }
  if (m == 2) return 1.0;
  return c.a;
}

// Central difference over +-1.5 texels, per image unit; points into the person.
vec2 fieldGrad(vec2 p, int ch) {
  vec2 e = fieldTexel * 1.5;
  vec4 a = field(p + vec2(e.x, 0.0));
  vec4 b = field(p - vec2(e.x, 0.0));
  vec4 c = field(p + vec2(0.0, e.y));
  vec4 d = field(p - vec2(0.0, e.y));
  return vec2(a[ch] - b[ch], c[ch] - d[ch]) / (2.0 * e);
}

// Arithmetic hashes: no trigonometry, so they agree across drivers.
float hash11(float p) {
  p = fract(p * 0.1031);
  p *= p + 33.33;
  p *= p + p;
  return fract(p);
}
float hash21(vec2 p) {
  vec3 p3 = fract(p.xyx * 0.1031);
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.x + p3.y) * p3.z);
}
vec2 hash22(vec2 p) {
  vec3 p3 = fract(p.xyx * vec3(0.1031, 0.1030, 0.0973));
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.xx + p3.yz) * p3.zy);
}
vec3 hash32(vec2 p) {
  vec3 p3 = fract(p.xyx * vec3(0.1031, 0.1030, 0.0973));
  p3 += dot(p3, p3.yxz + 33.33);
  return fract((p3.xxy + p3.yzz) * p3.zyx);
}

float vnoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float lo = mix(hash21(i), hash21(i + vec2(1.0, 0.0)), u.x);
  float hi = mix(hash21(i + vec2(0.0, 1.0)), hash21(i + vec2(1.0, 1.0)), u.x);
  return mix(lo, hi, u.y);
}

// 3D simplex noise with a permutation polynomial; gradients on a 7x7 grid folded onto an octahedron.
vec3 _m289(vec3 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 _m289(vec4 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 _perm(vec4 x) { return _m289((x * 34.0 + 1.0) * x); }
vec4 _tis(vec4 r) { return 1.79284291400159 - 0.85373472095314 * r; }

float snoise(vec3 v) {
  vec3 i = floor(v + dot(v, vec3(1.0 / 3.0)));
  vec3 x0 = v - i + dot(i, vec3(1.0 / 6.0));

  vec3 g = step(x0.yzx, x0.xyz);
  vec3 l = 1.0 - g;
  vec3 i1 = min(g.xyz, l.zxy);
  vec3 i2 = max(g.xyz, l.zxy);

  vec3 x1 = x0 - i1 + 1.0 / 6.0;
  vec3 x2 = x0 - i2 + 1.0 / 3.0;
  vec3 x3 = x0 - 0.5;

  i = _m289(i);
  vec4 p = _perm(_perm(_perm(i.z + vec4(0.0, i1.z, i2.z, 1.0)) + i.y + vec4(0.0, i1.y, i2.y, 1.0)) + i.x +
                 vec4(0.0, i1.x, i2.x, 1.0));

  float n_ = 0.142857142857;
  vec3 ns = n_ * vec3(2.0, 0.5, 1.0) - vec3(0.0, 1.0, 0.0);
  vec4 j = p - 49.0 * floor(p * ns.z * ns.z);
  vec4 x_ = floor(j * ns.z);
  vec4 y_ = floor(j - 7.0 * x_);
  vec4 x = x_ * ns.x + ns.y;
  vec4 y = y_ * ns.x + ns.y;
  vec4 h = 1.0 - abs(x) - abs(y);
  vec4 b0 = vec4(x.xy, y.xy);
  vec4 b1 = vec4(x.zw, y.zw);
  vec4 s0 = floor(b0) * 2.0 + 1.0;
  vec4 s1 = floor(b1) * 2.0 + 1.0;
  vec4 sh = -step(h, vec4(0.0));
  vec4 a0 = b0.xzyw + s0.xzyw * sh.xxyy;
  vec4 a1 = b1.xzyw + s1.xzyw * sh.zzww;
  vec3 p0 = vec3(a0.xy, h.x);
  vec3 p1 = vec3(a0.zw, h.y);
  vec3 p2 = vec3(a1.xy, h.z);
  vec3 p3 = vec3(a1.zw, h.w);

  vec4 norm = _tis(vec4(dot(p0, p0), dot(p1, p1), dot(p2, p2), dot(p3, p3)));
  p0 *= norm.x;
  p1 *= norm.y;
  p2 *= norm.z;
  p3 *= norm.w;

  vec4 m = max(0.6 - vec4(dot(x0, x0), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.0);
  m = m * m;
  return 42.0 * dot(m * m, vec4(dot(p0, x0), dot(p1, x1), dot(p2, x2), dot(p3, x3)));
}

// Divided by the sum of the amplitudes (0.96875), so the result stays in 0..1.
float fbm2(vec2 p) {
  float s = 0.0;
  float a = 0.5;
  for (int o = 0; o < 5; ++o) {
    s += a * vnoise(p);
    p = rot2(0.5) * p * 2.03 + 11.7;
    a *= 0.5;
  }
  return s / 0.96875;
}

float fbm3(vec3 p) {
  float s = 0.0;
  float a = 0.5;
  for (int o = 0; o < 4; ++o) {
    s += a * snoise(p);
    p = p * 2.02 + vec3(5.1, 1.7, 9.3);
    a *= 0.5;
  }
  return 0.5 + 0.5 * s / 0.9375;
}

vec3 grad4(float t, vec3 a, vec3 b, vec3 c, vec3 d) {
  t = clamp(t, 0.0, 1.0) * 3.0;
  if (t < 1.0) return mix(a, b, t);
  if (t < 2.0) return mix(b, c, t - 1.0);
  return mix(c, d, t - 2.0);
}

vec3 hex(int h) { return vec3(float((h >> 16) & 255), float((h >> 8) & 255), float(h & 255)) / 255.0; }

vec4 outPM(vec3 c, float a) {
  a = clamp(a, 0.0, 1.0);
  return vec4(clamp(c, 0.0, 1.0) * a, a);
}

// Last step of every effect's output: finite, within 0..1 and no rgb above alpha, which a
// host's compositing would show as bright fringes.
vec4 safePM(vec4 c) {
  if (any(isnan(c)) || any(isinf(c))) return vec4(0.0);
  c = clamp(c, 0.0, 1.0);
  return vec4(min(c.rgb, c.a), c.a);
}

vec4 over(vec4 top, vec4 under) { return top + under * (1.0 - top.a); }

// ---------------------------------------------------------------- end common

// Body physics in aspect space (P units).
vec2 bodyVelP(vec2 p) {
  vec2 v = bodyVel(p) * 1.6;
  return vec2(v.x * ASPECT(), v.y);
}
vec2 inertiaP(vec2 p) {
  vec2 d = inertiaD(p);
  return vec2(d.x * ASPECT(), d.y) * Inertia;
}
