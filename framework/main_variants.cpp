/*
 * Turns what a frame needs into the assembly flags of its variant, maps those flags to one of the
 * 48 slots, and keeps a process-wide link count for tests.
 */
#include "main_variants.h"

#include <atomic>

namespace fx {
namespace {
std::atomic<size_t> links{0};
}  // namespace

AssemblyFlags VariantFlags(const AssemblyFlags& full, const VariantNeeds& needs) {
  AssemblyFlags v = full;
  v.genericInertia = full.genericInertia && needs.inertia;
  v.make3D = full.make3D && needs.make3D;
  v.motionReveal = full.motionReveal && needs.reveal;
  v.stage = full.stage && needs.stage;
  v.inertiaRoute = !v.genericInertia ? InertiaRoute::PerFrame
                   : needs.inertiaPre ? InertiaRoute::Field
                                      : InertiaRoute::Taps;
  return v;
}

// Each of the four switches takes one of the bits 1, 2, 4 and 8, and the route adds 16 for each
// step; 3D plus the stage on route 1 gives 2 + 8 + 16 = 26.
int MainVariants::Index(const AssemblyFlags& flags) {
  return (flags.genericInertia ? 1 : 0) + (flags.make3D ? 2 : 0) + (flags.motionReveal ? 4 : 0) +
         (flags.stage ? 8 : 0) + 16 * static_cast<int>(flags.inertiaRoute);
}

void MainVariants::CountLinks(size_t n) { links += n; }
size_t MainVariants::Links() { return links; }

void MainVariants::Release() {
  for (Slot& slot : slots_) {
    slot.program.FreeGLResources();
    // The flag is cleared so that a variant that failed is built again after the clean-up.
    slot.failed = false;
  }
}

}  // namespace fx
