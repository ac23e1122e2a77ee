// The final picture of a debris frame: the scene with every live piece drawn lit, in
// perspective and motion-blurred, behind the body (seen only where the scene is not opaque) or
// in front of it, plus glow and a contact shadow on the floor. Writes every pixel.
// Each pixel visits only the pieces its tile's bins name, in increasing index.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D fxTex;     // the scene
uniform sampler2D atlasTex;  // one captured picture per piece
uniform sampler2D s0Tex, s1Tex, s2Tex, s3Tex;
uniform sampler2D binTex;    // the pieces of each tile column and row, a row per word (bins.glsl)
uniform vec2 tiles;          // tile columns and rows over the output
uniform int cols;            // tile columns; 0 when there are no bins: the scene alone
uniform float ptime;
uniform float mLife, mTwinkle, mAdditive, mQuant, mFlutW;
uniform int mShape;

const vec3 Lk = vec3(-0.4472, 0.6202, 0.6202);  // key light, used as it stands

// `precise`: the hash amplifies every rounding, so its operations keep the stated order and
// are not fused; the same hash then gives the same pieces on every driver.
float h21(vec2 p) {
  precise vec2 q = fract(p * vec2(123.34, 456.21));
  q += dot(q, q + 45.32);
  precise float r = fract(q.x * q.y);
  return r;
}

vec3 unpm(vec4 c, vec3 d) { return c.a > 1e-3 ? c.rgb / c.a : d; }

float satan(float y, float x) { return abs(x) + abs(y) < 1e-20 ? 0.0 : atan(y, x); }

vec4 cell(vec2 tile, vec2 a) { return texture(atlasTex, (tile + a) / vec2(12.0, 8.0)); }

// Above what the coverage m of a piece can come at a pixel, from where the pixel lies in the
// piece (dp, final) before the piece is turned, lit or read: r is |l| and no more than |lf|.
// Each bound drops factors no larger than 1; the end-of-life blob adds at most 0.35 of its own.
float coverageBound(vec2 dp, vec2 vP, float spd, float sz, float blurLen, float endB, float grow) {
  float r = length(dp) / sz;
  float m = 1.0;
  if (mShape == 0) {
    m = r >= 0.94 ? 0.0 : 1.0;  // flake: rr is at most 0.94
  } else if (mShape == 1) {
    m = r >= 0.82 ? 0.0 : 1.0;  // chip: rp is at most 1
  } else if (mShape == 2) {
    m = r > 1.085 ? 0.0 : 1.0;  // leaf: |lf.x| > 0.42 or |lf.y| > 1 beyond sqrt(0.42^2 + 1)
  } else if (mShape == 3 || mShape == 6) {
    vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, mShape == 3 ? -1.0 : 1.0);
    vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
    q.x /= 1.0 + mStretch * spd * 8.0 + blurLen;
    if (mShape == 3) {
      m = length(q) >= 1.0 ? 0.0 : 1.0;
    } else {
      float len = 1.0 + mStretch * spd * 14.0 + blurLen;
      m = q.x / len <= -1.0 || q.x / len >= 0.3 ? 0.0 : exp(-q.y * q.y * 6.0);
    }
  } else if (mShape == 4) {
    float a = max(r - 0.45, 0.0), b = max(r - 0.4, 0.0);
    m = (exp(-r * r * 2.2) + 0.7 * exp(-a * a * 3.0) + 0.6 * exp(-b * b * 3.5)) * 0.32 / (grow * grow);
  } else if (mShape == 7) {
    m = r >= 1.0 ? 0.0 : 1.0;
  } else if (mShape != 5) {
    vec2 lq = dp / sz;
    m = max(abs(lq.x), abs(lq.y)) <= 0.7 ? 1.0 : 0.0;
  }
  return m + (endB > 0.0 ? 0.35 * 0.85 * exp(-r * r * 1.6) : 0.0);
}

void main() {
  vec4 f = texture(fxTex, uv);
  vec2 P = vec2(uv.x * aspect, uv.y);
  vec4 front = vec4(0.0);
  vec4 back = vec4(0.0);
  float floorShadow = 0.0;
  vec3 glowF = vec3(0.0);
  vec3 glowB = vec3(0.0);
  bool shiny = mShape == 1 || mShape == 8;

  ivec2 tile = min(ivec2(uv * tiles), ivec2(ceil(tiles)) - 1);
  uvec4 mask = uvec4(0u);
  if (cols > 0)
    for (int w = 0; w < 4; ++w)
      mask[w] = uint(texelFetch(binTex, ivec2(tile.x, w), 0).r) &
                uint(texelFetch(binTex, ivec2(cols + tile.y, w), 0).r);
  // What the surroundings give, read once for the pixel by its first piece.
  bool around = false;
  vec3 env = vec3(0.0);
  vec4 floorTex = vec4(0.0);

  // One loop over the set bits of the four words in turn: a loop runs its body at least once with
  // every pixel of a block masked off, so a loop per word would cost four turns of the body
  // where a tile has no piece.
  int word = 0;
  uint bits = mask[0];
  for (;;) {
    for (; bits == 0u && word < 3; bits = mask[word]) ++word;
    if (bits == 0u) break;
    int i = word * 24 + findLSB(bits);
    bits &= bits - 1u;
    // The piece's four rows read together: the wave waits for them once.
    ivec2 ti = ivec2(i, 0);
    vec4 S0 = texelFetch(s0Tex, ti, 0);
    vec4 S1 = texelFetch(s1Tex, ti, 0);
    vec4 S2 = texelFetch(s2Tex, ti, 0);
    vec4 S3 = texelFetch(s3Tex, ti, 0);
    Reach rc = pieceReach(S0, S2, S3);
    float persp = rc.persp;
    vec2 cp = rc.cp;
    vec2 vP = rc.vP;
    float spd = rc.spd;
    float sz0 = rc.sz0;
    float ext = rc.ext;
    vec2 dp0 = P - cp;

    // Contact shadow: a flattened soft spot on the floor line under a piece near the floor.
    float hgt = S0.y - 0.03;
    if (hgt < 0.2 && uv.y < 0.08) {
      vec2 sp = vec2(P.x - cp.x, (P.y - 0.03) * 5.0);
      floorShadow = max(floorShadow, exp(-dot(sp, sp) / max(sz0 * sz0 * 2.0, 1e-6)) * exp(-max(hgt, 0.0) * 12.0) *
                                         step(0.001, S1.x) * 0.5);
    }

    if (dot(dp0, dp0) > ext * ext) continue;

    float age = (1.0 - S1.x) * mLife;
    float ph = S2.y;
    float endB = 1.0 - smoothstep(0.0, 0.5, S1.x);
    float sz = sz0 * (1.0 + mExpand * (1.0 - S1.x)) * (1.0 + 0.35 * endB);
    if (S1.x <= 0.0) continue;  // a dead piece

    vec2 fl = vec2(mFlutA / max(mFlutW, 1e-3) * sin(mFlutW * age + ph), 0.0) * persp;
    vec2 dp = dp0 - fl;
    // One frame of shutter: squeezed toward the centre along the travel, drawn longer.
    float blurLen = spd * lastDt * 0.5 / max(sz, 1e-4);
    if (spd > 1e-4 && mShape != 3 && mShape != 6) {
      vec2 e = vP / spd;
      dp -= e * dot(dp, e) * (1.0 - 1.0 / (1.0 + blurLen));
    }
    if (mQuant > 0.5) {
      float q = max(sz, 0.004);
      dp = P - (floor(cp / q) + 0.5) * q;
    }
    // A piece whose coverage here stays below the 0.001 that skips it further down ends now.
    if (coverageBound(dp, vP, spd, sz, blurLen, endB, 1.0 + mExpand * (1.0 - S1.x)) < 0.0009) continue;

    float ang = S1.z;
    if (mFlutW > 0.0) ang += 0.7 * sin(mFlutW * age + ph * 1.3);
    float tilt = S3.z;
    if (mFlutW > 0.0) tilt += 0.9 * sin(mFlutW * 0.7 * age + ph);
    float ct = cos(tilt);
    float fore = max(abs(ct), mShape == 2 ? 0.38 : 0.2);
    float ca = cos(ang), sa = sin(ang);
    vec2 l = vec2(ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y) / sz;
    vec2 lf = vec2(l.x / fore, l.y);

    vec3 n = normalize(vec3(ca * sin(tilt), sa * sin(tilt), ct));
    float dif = abs(dot(n, Lk));
    float backside = ct < 0.0 ? 0.62 : 1.0;

    // The piece's picture, read once whatever the shape, before the surroundings so that the wave
    // waits for both at once: where in its cell each shape looks.
    vec2 cellAt = vec2(float(i % 12), float(i / 12));
    vec2 tuv = clamp(lf * 0.5 + 0.5, 0.02, 0.98);
    vec2 at = vec2(0.5);  // droplet, glint, spark and grain: the cell's centre
    if (mShape == 0 || mShape == 1 || mShape == 2) {
      at = tuv;
    } else if (mShape == 4) {
      at = clamp(l * 0.15 + 0.5, 0.02, 0.98);
    } else if (mShape < 0 || mShape > 7) {
      at = clamp(dp / sz * 0.5 + 0.5, 0.02, 0.98);
    }
    vec4 pic = cell(cellAt, at);

    if (!around) {
      vec4 envS = texture(fxTex, uv + vec2(0.05 / aspect, 0.0)) + texture(fxTex, uv - vec2(0.05 / aspect, 0.0)) +
                  texture(fxTex, uv + vec2(0.0, 0.05)) + texture(fxTex, uv - vec2(0.0, 0.05));
      env = unpm(envS * 0.25, vec3(0.0)) * min(envS.a * 0.25 + 0.15, 1.0);
      floorTex = texture(fxTex, vec2(uv.x, 0.04));
      around = true;
    }

    float m = 0.0;
    float emissive = 0.0;
    float thick = 0.0;
    vec4 c = vec4(0.0);
    float r = length(lf);

    if (mShape == 0) {  // flake
      float th = satan(lf.y, lf.x);
      float rr = 0.72 + 0.14 * sin(th * 3.0 + ph) + 0.08 * sin(th * 5.0 + ph * 1.7);
      m = 1.0 - smoothstep(rr - 0.06, rr, r);
      thick = smoothstep(rr - 0.12 - (1.0 - fore) * 0.25, rr - 0.04, r) * 0.35;
      c = pic;
    } else if (mShape == 1) {  // chip
      float nn = 3.0 + floor(fract(ph * 0.37) * 3.0);
      float th = satan(lf.y, lf.x) + ph;
      float rp = cos(3.14159 / nn) / cos(mod(th, 6.28318 / nn) - 3.14159 / nn);
      m = 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, r);
      thick = smoothstep(0.82 * rp - 0.1 - (1.0 - fore) * 0.35, 0.82 * rp - 0.02, r);
      c = pic;
      c.rgb += vec3(0.3) * thick * c.a;
    } else if (mShape == 2) {  // leaf
      float w = 0.42 * pow(max(1.0 - lf.y * lf.y, 0.0), 0.7);
      m = (1.0 - smoothstep(w - 0.05, w, abs(lf.x))) * step(abs(lf.y), 1.0);
      thick = smoothstep(w - 0.1, w - 0.02, abs(lf.x)) * 0.25;
      c = pic;
      c.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, lf.x);
      c.rgb += vec3(0.12, 0.14, 0.05) * exp(-lf.x * lf.x * 90.0) * c.a;
    } else if (mShape == 3) {  // droplet
      vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, -1.0);
      vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
      q.x /= 1.0 + mStretch * spd * 8.0 + blurLen;
      float rq = length(q);
      m = 1.0 - smoothstep(0.85, 1.0, rq);
      vec3 body = unpm(pic, vec3(0.6));
      vec3 nd = vec3(q * 0.9, sqrt(max(1.0 - dot(q, q) * 0.81, 0.0)));
      float fr = (1.0 - nd.z) * (1.0 - nd.z) * (1.0 - nd.z);
      vec3 col = mix(body * 1.05 + 0.08, env + body * 0.6 + 0.25, fr);
      col += vec3(1.0) * pow(max(dot(reflect(-Lk, nd), vec3(0.0, 0.0, 1.0)), 0.0), 50.0) * 1.6;
      c = vec4(col, 0.85 + 0.15 * fr);
    } else if (mShape == 4) {  // puff
      float rot = age * (0.6 + 0.4 * fract(ph));
      vec2 o1 = vec2(cos(ph + rot), sin(ph + rot)) * 0.45;
      vec2 o2 = vec2(cos(ph * 1.7 - rot), sin(ph * 1.7 - rot)) * 0.4;
      float rl = length(l);
      m = (exp(-rl * rl * 2.2) + 0.7 * exp(-dot(l - o1, l - o1) * 3.0) + 0.6 * exp(-dot(l - o2, l - o2) * 3.5)) * 0.32;
      c = vec4(unpm(pic, vec3(0.5)), 1.0);
      emissive = mAdditive;
    } else if (mShape == 5) {  // glint
      float rl = length(l);
      float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(ph)) + ph * 5.0);
      m = (exp(-rl * rl * 14.0) +
           (exp(-abs(l.x) * 22.0) * exp(-l.y * l.y * 1.5) + exp(-abs(l.y) * 22.0) * exp(-l.x * l.x * 1.5)) * 0.5) *
          mix(1.0, tw, mTwinkle);
      c = vec4(mix(unpm(pic, vec3(1.0)), vec3(1.0), 0.35) * 1.6, 1.0);
      emissive = 1.0;
    } else if (mShape == 6) {  // spark
      vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, 1.0);
      vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
      q.x /= 1.0 + mStretch * spd * 8.0 + blurLen;
      float len = 1.0 + mStretch * spd * 14.0 + blurLen;
      float along = clamp(q.x / len, -1.0, 0.3);
      m = exp(-q.y * q.y * 6.0) * smoothstep(-1.0, -0.2, along) * (1.0 - smoothstep(0.0, 0.3, q.x / len));
      m *= mix(1.0, 0.7 + 0.3 * sin(ptime * 30.0 + ph * 7.0), mTwinkle);
      float cool = smoothstep(0.0, 1.0, age / max(mLife, 1e-3));
      c = vec4(mix(mix(unpm(pic, vec3(1.0, 0.7, 0.3)), vec3(1.0, 0.95, 0.8), 0.4) * 1.8,
                   vec3(1.0, 0.35, 0.08), cool * 0.6),
               1.0);
      emissive = 1.0;
    } else if (mShape == 7) {  // grain
      m = 1.0 - smoothstep(0.7, 1.0, length(l));
      c = vec4(unpm(pic, vec3(0.7)) * (0.8 + 0.4 * h21(vec2(float(i), 3.0))), 1.0);
    } else {  // block, dropping out at random 15 times a second
      if (h21(vec2(float(i), floor(ptime * 15.0))) < 0.18) continue;
      vec2 lq = dp / sz;
      float mx = max(abs(lq.x), abs(lq.y));
      m = mx <= 0.7 ? 1.0 : 0.0;
      thick = mx >= 0.55 ? 0.4 : 0.0;
      c = pic;
    }

    if (emissive < 0.5 && mShape != 3) {
      vec3 alb = unpm(c, vec3(0.5));
      float nearFloor = exp(-max(S0.y - 0.03, 0.0) * 10.0);
      vec3 floorBounce = unpm(floorTex, env) * 0.25 * nearFloor;
      vec3 col = alb * (0.34 + 0.8 * dif) * backside + env * alb * 0.45 + floorBounce * alb;
      col = mix(col, col * 0.55, thick);  // the side face is in shade
      if (shiny) col += vec3(1.0) * pow(max(dot(reflect(-Lk, n), vec3(0.0, 0.0, 1.0)), 0.0), 40.0) * 0.8;
      c = vec4(min(col, 1.0) * c.a, c.a);
    }
    c.rgb *= 0.72 + 0.56 * fract(ph * 3.17);
    if (mShape == 4) {
      float grow = 1.0 + mExpand * (1.0 - S1.x);
      m /= grow * grow;  // a growing puff keeps its mass
    }
    if (mShape == 5) {
      float r5 = length(l);
      m += 0.18 / (1.0 + r5 * r5 * 10.0);
    }

    // End of life: the edges melt into a soft blob while the piece fades.
    float rb = length(lf);
    float blob = exp(-rb * rb * 1.6) * 0.85;
    m = mix(m, min(m, blob) + blob * 0.35, endB) * (1.0 - 0.85 * endB);

    float dz = S3.x;
    float dof = clamp(abs(dz) * 0.35, 0.0, 0.6);
    m *= 1.0 - dof * 0.35;
    if (dz > 0.0) c.rgb *= 1.0 - clamp(dz * 0.18, 0.0, 0.45);
    m *= smoothstep(0.0, 0.3, S1.x) / (1.0 + blurLen * 0.3);
    if (m <= 0.001) continue;

    bool inFront = dz < -0.05;
    if (emissive > 0.0) {
      if (inFront) {
        glowF += c.rgb * m * emissive;
      } else {
        glowB += c.rgb * m * emissive;
      }
      c *= 1.0 - emissive;
    }
    c *= m;
    if (inFront) {
      front = c + front * (1.0 - c.a);
    } else {
      back = c + back * (1.0 - c.a);
    }
  }

  vec4 gB = vec4(glowB, clamp(max(glowB.r, max(glowB.g, glowB.b)), 0.0, 1.0));
  vec4 gF = vec4(glowF, clamp(max(glowF.r, max(glowF.g, glowF.b)), 0.0, 1.0));
  vec4 behind = back + gB * (1.0 - back.a);
  behind = behind + vec4(0.0, 0.0, 0.0, floorShadow) * (1.0 - behind.a);  // under everything else
  vec4 res = f + behind * (1.0 - f.a);
  vec4 infront = front + gF * (1.0 - front.a);
  vec4 o = infront + res * (1.0 - infront.a);
  float a = clamp(o.a, 0.0, 1.0);
  fragColor = vec4(clamp(o.rgb, 0.0, a), a);
}
