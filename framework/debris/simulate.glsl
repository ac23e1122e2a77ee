#version 410 core
// One frame step of the 96 debris pieces. Each fragment is one piece and writes its four state
// rows at once, one output each: a pass of 96 fragments is one wave that the GPU runs alone, so
// one pass costs a quarter of four.
in vec2 uv;
layout(location = 0) out vec4 s0Out;
layout(location = 1) out vec4 s1Out;
layout(location = 2) out vec4 s2Out;
layout(location = 3) out vec4 s3Out;
uniform sampler2D fxTex;      // this frame's main-pass picture
uniform sampler2D s0Tex;      // pos.xy, vel.xy
uniform sampler2D s1Tex;      // life, grav, ang, spin
uniform sampler2D s2Tex;      // size, sd, spawned, lifeS
uniform sampler2D physTex;    // rg body velocity
uniform sampler2D fieldTex;   // r mask, g small blur, b wide blur
uniform sampler2D motionTex;  // r motion history
uniform sampler2D s3Tex;      // z, vz, tilt, tspd
uniform float useMotion;
uniform float dt;
uniform float amount;
uniform float inertia;
uniform float seed;
uniform float aspect;
uniform float mG, mTau, mInherit, mPop, mSpin, mLife, mSizeMin, mSizeMax, mSpawn, mDrip, mTurb, mSizeBy,
    mRest, mFric, mCollide, mFloor;

// `precise`: the hash amplifies every rounding, so its operations keep the stated order and
// are not fused; the same hash then gives the same pieces on every driver.
float h21(vec2 p) {
  precise vec2 q = fract(p * vec2(123.34, 456.21));
  q += dot(q, q + 45.32);
  precise float r = fract(q.x * q.y);
  return r;
}

// Central differences of the wide blur: points into the body.
vec2 gradB(vec2 p) {
  const float e = 0.004;
  return vec2(texture(fieldTex, p + vec2(e, 0.0)).b - texture(fieldTex, p - vec2(e, 0.0)).b,
              texture(fieldTex, p + vec2(0.0, e)).b - texture(fieldTex, p - vec2(0.0, e)).b);
}

void main() {
  int i = int(gl_FragCoord.x);
  float fi = float(i);
  ivec2 t = ivec2(i, 0);
  vec4 S0 = texelFetch(s0Tex, t, 0);
  vec4 S1 = texelFetch(s1Tex, t, 0);
  vec4 S2 = texelFetch(s2Tex, t, 0);
  vec4 S3 = texelFetch(s3Tex, t, 0);
  vec2 pos = S0.xy;
  vec2 vel = S0.zw;
  float life = S1.x, grav = S1.y, ang = S1.z, spin = S1.w;
  float size = S2.x, sd = S2.y, spawned = 0.0;
  float lifeS = S2.w > 0.1 ? S2.w : 1.0;
  float z = S3.x, vz = S3.y, tilt = S3.z, tspd = S3.w;

  if (life > 0.0) {
    // Linear drag toward the terminal velocity, integrated exactly: frame-rate independent.
    float sizeMid = 0.5 * (mSizeMin + mSizeMax);
    float tau = mTau * clamp(size / max(sizeMid, 1e-4), 0.35, 2.8);
    float k = exp(-dt / tau);
    vec2 gv = vec2(0.0, -grav * tau);
    vec2 vStart = vel;
    vel = gv + (vStart - gv) * k;
    vel += (vec2(h21(vec2(fi, seed)), h21(vec2(seed, fi + 5.0))) - 0.5) * mTurb * vec2(1.0 / aspect, 1.0) *
           sqrt(dt) * 4.0;
    pos += gv * dt + (vStart - gv) * tau * (1.0 - k);

    // The body: not right after birth, nor far in front of or behind it.
    float age = (1.0 - life) * mLife;
    if (mCollide > 0.0 && age > 0.08 && abs(z) < 0.28) {
      // Every read at the piece issued together: the wave waits once, not twice.
      vec4 Fc = texture(fieldTex, pos);
      vec2 gn = gradB(pos);
      vec2 bP = 1.6 * texture(physTex, pos).rg;
      if (Fc.r > 0.5) {
        vec2 gP = vec2(gn.x / aspect, gn.y);
        float gl = length(gP);
        if (gl > 1e-6) {
          vec2 n = -gP / gl;
          vec2 vP = vec2(vel.x * aspect, vel.y);
          bP.x *= aspect;
          vec2 vr = vP - bP;
          float vn = dot(vr, n);
          if (vn < 0.0) {
            vec2 vt = vr - vn * n;
            float r = mRest * mCollide;
            float fr = mFric * mCollide;
            vr = -r * vn * n + vt * (1.0 - fr);
            spin += (vt.x * n.y - vt.y * n.x) * 40.0 * fr;
            tspd += abs(vn) * 6.0 * fr;
            vP = bP + vr;
            vel = vec2(vP.x / aspect, vP.y);
          }
          float pen = max((Fc.g - 0.5) * 0.03, 0.0) + 0.004;
          pos += vec2(n.x / aspect, n.y) * pen * mCollide;
        }
      }
    }

    // The floor, for pieces that fall.
    if (mFloor > 0.5 && mCollide > 0.0 && grav > 0.05) {
      float fy = 0.03 + size * 0.5;
      if (pos.y < fy) {
        pos.y = fy;
        if (vel.y < 0.0) {
          vel.y = -vel.y * mRest;
          if (vel.y < 0.06) vel.y = 0.0;
          vel.x *= 1.0 - mFric * 0.7;
          spin *= 0.4;
          tspd *= 0.3;
        }
        vel.x *= exp(-dt * 6.0 * mFric);
        tilt = mix(tilt, floor(tilt / 3.14159 + 0.5) * 3.14159, 0.25);
      }
    }

    if (mCollide > 0.0) {
      if (pos.x < 0.0 && vel.x < 0.0) {
        pos.x = 0.0;
        vel.x = -vel.x * mRest;
      }
      if (pos.x > 1.0 && vel.x > 0.0) {
        pos.x = 1.0;
        vel.x = -vel.x * mRest;
      }
    }

    vz *= k;
    z = clamp(z + vz * dt, -1.1, 3.0);
    ang += spin * dt;
    spin *= exp(-dt / 1.5);
    tilt += tspd * dt;
    tspd *= exp(-dt / 2.0);
    life -= dt / (mLife * lifeS);
    if (pos.x < -0.2 || pos.x > 1.2 || pos.y < -0.2 || pos.y > 1.35) life = 0.0;
  } else if (h21(vec2(fi, seed)) < min(amount * 0.6 * mSpawn, 0.95)) {
    // Birth: the first of 24 random points on the moving, opaque edge of the body. Four points a
    // turn, every read of the four issued before the first is tested: the wave waits once a turn
    // rather than twice a point. The piece is made once, from the point found.
    bool dripLuck = !(h21(vec2(fi + 3.0, seed * 2.3)) > 0.25);
    bool found = false;
    vec2 c = vec2(0.0), bv = vec2(0.0), nout = vec2(0.0);
    float spd = 0.0;
    bool drip = false;
    for (int first = 0; first < 24 && !found; first += 4) {
      vec2 cs[4], bvs[4], gns[4];
      vec3 reads[4];  // edge blur, motion, scene alpha
      for (int j = 0; j < 4; ++j) {
        float fk = float(first + j);
        cs[j] = vec2(h21(vec2(fi * 1.37 + fk, seed * 1.1)), h21(vec2(fk * 2.11 + fi, seed * 1.7 + 3.0)));
        bvs[j] = 1.6 * texture(physTex, cs[j]).rg;
        reads[j] = vec3(texture(fieldTex, cs[j]).b, texture(motionTex, cs[j]).r, texture(fxTex, cs[j]).a);
        gns[j] = gradB(cs[j]);
      }
      for (int j = 0; j < 4; ++j) {
        float spdJ = length(bvs[j] * vec2(aspect, 1.0));
        float edge = 1.0 - abs(reads[j].x - 0.5) * 2.0;
        float mot = useMotion > 0.5 ? reads[j].y : 1.0;
        float gl = length(gns[j]);
        vec2 noutJ = gl > 1e-5 ? -gns[j] / gl : vec2(0.0);
        bool dripJ = mDrip > 0.0 && noutJ.y < -0.55 && spdJ < 0.15;
        bool pass = !(edge < 0.35 || mot < 0.3 || reads[j].z < 0.6) && !(spdJ < 0.15 && !dripJ) && (!dripJ || dripLuck);
        if (pass && !found) {
          found = true;
          c = cs[j];
          bv = bvs[j];
          spd = spdJ;
          nout = noutJ;
          drip = dripJ;
        }
      }
    }

    if (found) {
      vec4 hh = vec4(h21(vec2(fi, seed + 7.0)), h21(vec2(fi + 9.0, seed)), h21(vec2(seed, fi * 3.0)),
                     h21(vec2(seed * 0.7, fi + 11.0)));
      float strong = smoothstep(0.15, 1.2, spd);
      pos = c;
      vec2 inh = bv * mInherit * inertia;
      vel = drip ? vec2(0.0, -0.05)
                 : inh + nout * (mPop * (0.6 + 0.8 * hh.z) * (0.5 + strong)) * vec2(1.0 / aspect, 1.0) * inertia +
                       (hh.xy - 0.5) * vec2(0.14 / aspect, 0.14) * (0.5 + strong);
      z = 0.0;
      vz = drip ? 0.0 : (hh.w - 0.5) * 2.0 * (mPop * 1.8 + 0.15) * (0.4 + strong) * inertia;
      life = 1.0;
      grav = (mG >= 0.0 && mG < 0.5) ? 0.02 + 0.12 * hh.x : mG * (0.8 + 0.4 * hh.x);
      ang = 0.0;
      spin = (hh.y - 0.5) * 2.0 * mSpin * (0.5 + strong);
      tilt = 0.0;
      tspd = (hh.z - 0.5) * 2.0 * (mSpin * 1.2 + 0.4) * (0.4 + strong);

      // Many small bits, a few big chunks.
      float sMid = 0.5 * (mSizeMin + mSizeMax);
      float target = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
      size = mix(sMid, target, strong * abs(mSizeBy)) * (0.65 + 0.7 * hh.z);
      size *= exp((hh.w - 0.5) * 1.9);
      size = clamp(size, mSizeMin * 0.4, mSizeMax * 2.0);
      // Light pieces are flung harder, heavy ones lag.
      float massK = clamp(size / max(sMid, 1e-4), 0.4, 2.5);
      if (!drip) vel = (vel - inh) / sqrt(massK) + inh * (0.7 + 0.6 * fract(hh.y * 5.3));

      lifeS = 0.6 + 0.8 * fract(hh.x * 7.31 + hh.w);
      sd = hh.x * 97.0;
      spawned = 1.0;
    }
  }

  s0Out = vec4(pos, vel);
  s1Out = vec4(max(life, 0.0), grav, ang, spin);
  s2Out = vec4(size, sd, spawned, lifeS);
  s3Out = vec4(z, vz, tilt, tspd);
}
