// The GL context current on this thread, as an opaque key (platform_*.cpp). A host on Linux may
// draw with EGL or GLX; both are looked up at run time so the library ties a host to neither.
//
// What the library keeps per context (shared programs, pooled targets) is keyed by a generation
// instead of the address: a number given at the context's first use and kept while anything holds
// it. The instances made in a context hold it, and so does every call that works in it. Once the
// last is gone, nothing of ours is left in that context, and a context made later at the same
// address starts with a new number: nothing kept under the old one can be handed to it.
#pragma once

namespace ffgl {

const void* CurrentGlContext();

// The generation of the current context, given now if it has none; 0 when no context is current.
unsigned long long CurrentContextGeneration();

// Holds a context's generation for as long as it lives. Move-only.
class ContextHold {
 public:
  // The context current on this thread (none: holds nothing, generation 0).
  ContextHold();
  explicit ContextHold(const void* context);
  ~ContextHold();
  ContextHold(ContextHold&& other) noexcept;
  ContextHold& operator=(ContextHold&& other) noexcept;
  ContextHold(const ContextHold&) = delete;
  ContextHold& operator=(const ContextHold&) = delete;

  unsigned long long generation() const { return generation_; }

 private:
  void Drop();
  const void* context_ = nullptr;
  unsigned long long generation_ = 0;
};

}  // namespace ffgl
