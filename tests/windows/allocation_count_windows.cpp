// The DLL links its C++ runtime statically, so its operator new is its own; every heap block it
// takes still comes from msvcrt's malloc, calloc or realloc through its import table. Those
// entries of the loaded DLL are pointed at counting versions.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "allocation_count.h"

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

struct Replacement {
  const char* name;
  void* function;
};
const Replacement kReplacements[] = {{"malloc", reinterpret_cast<void*>(CountedMalloc)},
                                     {"calloc", reinterpret_cast<void*>(CountedCalloc)},
                                     {"realloc", reinterpret_cast<void*>(CountedRealloc)}};

template <typename T>
T* At(HMODULE module, DWORD offset) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + offset);
}

}  // namespace

namespace vextest {

long Allocations() { return gAllocations.load(); }

bool CountPluginAllocations(const char* path) {
  std::string name = path;
  name = name.substr(name.find_last_of("/\\") + 1);
  HMODULE module = GetModuleHandleA(name.c_str());
  if (!module) return false;
  const auto* nt = At<IMAGE_NT_HEADERS64>(module, static_cast<DWORD>(At<IMAGE_DOS_HEADER>(module, 0)->e_lfanew));
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  int patched = 0;
  for (auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress); d->Name; ++d) {
    if (_stricmp(At<char>(module, d->Name), "msvcrt.dll") != 0) continue;
    auto* names = At<IMAGE_THUNK_DATA64>(module, d->OriginalFirstThunk);
    auto* slots = At<IMAGE_THUNK_DATA64>(module, d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) continue;
      const char* function = At<IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData))->Name;
      for (const Replacement& r : kReplacements) {
        if (std::strcmp(function, r.name) != 0) continue;
        DWORD old = 0;
        if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) return false;
        slots->u1.Function = reinterpret_cast<ULONGLONG>(r.function);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
        ++patched;
      }
    }
  }
  return patched > 0;
}

}  // namespace vextest
