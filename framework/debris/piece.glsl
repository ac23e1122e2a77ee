// Where a piece is seen, shared by the bin pass and the render pass so both draw the same
// reach: the centre, velocity and size projected through the camera, and the radius around the
// centre beyond which the render pass leaves the piece out.
uniform float aspect;
uniform float lastDt;
uniform float mStretch, mExpand, mFlutA;

const float DCAM = 2.0;  // camera distance, frame heights

struct Reach {
  float persp;  // nearer is bigger
  vec2 cp;      // projected centre, aspect space
  vec2 vP;      // projected velocity
  float spd;
  float sz0;  // projected size
  float ext;  // reach around cp
};

Reach pieceReach(vec4 S0, vec4 S2, vec4 S3) {
  Reach r;
  vec2 C = vec2(aspect * 0.5, 0.5);
  r.persp = DCAM / max(DCAM + S3.x, 0.35);
  r.cp = C + (vec2(S0.x * aspect, S0.y) - C) * r.persp;
  r.vP = vec2(S0.z * aspect, S0.w) * r.persp;
  r.spd = length(r.vP);
  r.sz0 = S2.x * r.persp;
  r.ext = r.sz0 * (1.0 + mStretch * r.spd * 8.0) * (1.0 + mExpand) * 1.7 + mFlutA * 0.2 + r.spd * lastDt * 1.5;
  return r;
}
