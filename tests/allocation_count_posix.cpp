#include <cstddef>
#include <cstdlib>
#include <new>

#include "allocation_count.h"

// Counts every operator new of the calling thread, the plug-in's included: the test executable
// is linked with --export-dynamic, so the dlopen'ed library binds to these definitions. Threads
// of the GL driver (zink compiles pipelines on its own) are not the plug-in's.
static thread_local long tAllocations = 0;
// Every form of new and delete is replaced, so the runtime never pairs one of ours with one
// of its own.
static void* Counted(size_t size, size_t align = 0) {
  ++tAllocations;
  if (size == 0) size = 1;
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(align, (size + align - 1) / align * align);
}
void* operator new(size_t size) {
  if (void* p = Counted(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Counted(size); }
void* operator new(size_t size, std::align_val_t align) {
  if (void* p = Counted(size, static_cast<size_t>(align))) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t align) { return operator new(size, align); }
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return Counted(size, static_cast<size_t>(align));
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return Counted(size, static_cast<size_t>(align));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace vextest {

long Allocations() { return tAllocations; }

// Nothing to wire up: the library already binds to the operators above.
bool CountPluginAllocations(const char*) { return true; }

}  // namespace vextest
