// The effect's main program in the variants frames need. llvmpipe runs both sides of every
// branch, so a stage that cannot act this frame (inertia, Studio 3D, motion reveal, the
// effect's own optional stage) costs as much as one that acts unless it is left out of the
// program. Each variant is assembled with its stages switched off, built through the shared
// program registry the first time a frame needs it (a second instance in the same context
// takes the same programs) and kept until the GL clean-up. Where the driver builds on threads of
// its own, that frame only starts the build, and frames draw with the full program, which gives the
// same picture, until the variant is done.
#pragma once

#include <string>

#include "assembly.h"
#include "shader.h"

namespace fx {

// What a frame needs of the main program, from the parameter values of that frame.
struct VariantNeeds {
  bool inertia = false;     // generic inertia acts (Inertia > 0)
  bool inertiaPre = false;  // ... through inertiaField
  bool make3D = false;      // Studio_3D > 0.001
  bool reveal = false;      // motion reveal acts
  bool stage = false;       // the effect's stage parameter > 0.001, or an effect without one
};

// The assembly flags of the variant: what the effect asked for, less what cannot act.
AssemblyFlags VariantFlags(const AssemblyFlags& full, const VariantNeeds& needs);

class MainVariants {
 public:
  // The program for these flags, built on first use from `fragmentSource(flags)`; null when it
  // does not build (then it is not tried again until the clean-up). With `parallel` the first use
  // only starts the build, and the answer is null until the build is done, asked without waiting.
  template <typename Source>
  ffgl::Shader* Get(const AssemblyFlags& flags, Source&& fragmentSource, const char* vertexText, bool parallel) {
    Slot& slot = slots_[Index(flags)];
    if (!slot.program.Started() && !slot.failed) {
      const size_t before = ffgl::ProgramLinkCount();
      const std::string text = fragmentSource(flags);
      slot.failed = !(parallel ? slot.program.Start(vertexText, text) : slot.program.Compile(vertexText, text));
      CountLinks(ffgl::ProgramLinkCount() - before);
    }
    // A failed build gives its program back.
    if (!slot.program.IsReady() && slot.program.Started() && !slot.program.Poll())
      slot.failed = !slot.program.Started();
    return slot.program.IsReady() ? &slot.program : nullptr;
  }
  void Release();

  // How many variants the process has linked (the registry shares the others), for tests.
  static size_t Links();

 private:
  static int Index(const AssemblyFlags& flags);
  static void CountLinks(size_t n);
  struct Slot {
    ffgl::Shader program;
    bool failed = false;
  };
  // Two values each for inertia, Studio 3D, reveal and the effect's stage, three inertia routes.
  Slot slots_[2 * 2 * 2 * 2 * 3];
};

}  // namespace fx
