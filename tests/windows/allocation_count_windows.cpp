// The DLL links its C++ runtime statically, so its operator new is its own; every heap block it
// takes still comes from msvcrt's malloc, calloc or realloc through its import table. Those
// entries of the loaded DLL are pointed at counting versions.
#include <atomic>
#include <cstdlib>
#include <string>

#include "allocation_count.h"
#include "import_patch.h"

namespace {

std::atomic<long> gAllocations{0};

void* CountedMalloc(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size);
}
void* CountedCalloc(size_t count, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::calloc(count, size);
}
void* CountedRealloc(void* p, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(p, size);
}

}  // namespace

namespace vextest {

long Allocations() { return gAllocations.load(); }

bool CountPluginAllocations(const char* path) {
  const std::string file = path;
  HMODULE module = GetModuleHandleA(file.substr(file.find_last_of("/\\") + 1).c_str());
  if (!module) return false;
  const int patched = PatchImport(module, "msvcrt.dll", "malloc", reinterpret_cast<void*>(CountedMalloc)) +
                      PatchImport(module, "msvcrt.dll", "calloc", reinterpret_cast<void*>(CountedCalloc)) +
                      PatchImport(module, "msvcrt.dll", "realloc", reinterpret_cast<void*>(CountedRealloc));
  return patched > 0;
}

}  // namespace vextest
