// Turns an effect's fragment text into the fragment code of its main program, and rewrites
// calls of GLSL built-ins that can yield NaN or infinity to their safe overloads.
// Pure text work: no GL context needed.
#pragma once

#include <string>
#include <string_view>

namespace fx {

// How the wrapper main gets the low-passed inertia displacement: chosen each frame by the
// fxInertiaPre uniform, or fixed to the nine taps or to inertiaField in a program variant.
enum class InertiaRoute { PerFrame = 0, Taps = 1, Field = 2 };

struct AssemblyFlags {
  bool genericInertia = false;
  bool make3D = false;
  bool motionReveal = false;
  InertiaRoute inertiaRoute = InertiaRoute::PerFrame;
  bool stage = true;  // false: the effect's optional stage (#if FX_EFFECT_STAGE) cannot act and is left out
};

// Replaces every call of `name` (an occurrence not preceded by a letter, digit, '.' or '_'
// and followed, after spaces or tabs only, by '(') with `replacement`, in place.
void ReplaceCalls(std::string& text, std::string_view name, std::string_view replacement);

// smoothstep, normalize, sqrt, pow, atan, log2, log -> fxSmoothstep ... fxLog, in that order.
std::string RewriteSafeMath(std::string text);

// The common block: core library, then the physics, Studio 3D and overlay functions.
std::string CommonBlock();

// Define lines and declarations + safe-math block + rewritten (common + effect + wrapper main).
// The effect's first "void main()" becomes "void fxMainVex()" and every "i_uv" in it "fxUV".
std::string AssembleMainCode(std::string_view effectText, const AssemblyFlags& flags);

}  // namespace fx
