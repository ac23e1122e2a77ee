
// ---------------------------------------------------------------- VexFX main
// Runs the effect (its main renamed fxMainVex) between the framework's stages. Which stages
// exist is fixed at assembly by the FX_ defines; whether they act, by parameter uniforms.
// FX_INERTIA_ROUTE says where the inertia displacement comes from: 0 as fxInertiaPre says this
// frame, 1 the nine taps, 2 inertiaField. A variant built for one route leaves the other out,
// since llvmpipe runs both sides of a branch.
void main() {
  vec2 uv0 = i_uv / maxUV;
  fxUV = i_uv;
  fxUV0 = i_uv;

#if FX_GENERIC_INERTIA
  // The whole effect follows the body's spring: it is fetched from a point displaced against
  // the low-passed displacement, so it lags and overshoots.
  if (Inertia > 0.0) {
    vec2 Dm;
    if (FX_INERTIA_ROUTE == 2 || (FX_INERTIA_ROUTE == 0 && fxInertiaPre > 0.5)) {
      Dm = texture(inertiaField, clamp(uv0, 0.0, 1.0)).rg;
    } else {
      // Nine sunflower taps in a disc 0.04 picture heights wide, round on screen; the centre
      // counts twice. The inertia pass computes the same low-pass into inertiaField.
      Dm = inertiaD(uv0) * 2.0;
      for (int k = 1; k < 9; ++k) {
        float ang = 2.39996 * float(k);
        float r = 0.04 * sqrt(float(k) / 8.0);
        Dm += inertiaD(uv0 + vec2(cos(ang) * r * resolution.y / max(resolution.x, 1.0), sin(ang) * r));
      }
      Dm /= 10.0;
    }
    float dl = length(Dm);
    if (dl > 0.02) Dm *= 0.02 / dl;
    // Dead zone: the effect must not tremble while the body rests.
    Dm *= smoothstep(0.0015, 0.005, dl);
    fxUV = i_uv - Dm * Inertia * maxUV;
  }
#endif

  fxMainVex();

#if FX_MAKE_3D
  // At the undisplaced position, so the lighting follows the body where it is now.
  if (Studio_3D > 0.001) {
    fragColor = make3DPM(fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7);
  }
#endif

#if FX_MOTION_REVEAL
  // Where nothing moves the unprocessed input shows through with weight Motion.
  if (Motion_Mode > 0.5 && Motion > 0.001) {
    float mv = smoothstep(0.02, 0.5, texture(revealField, i_uv).r);
    fragColor = mix(srcPM(uv0), fragColor, mix(1.0, mv, Motion));
  }
#endif
}
