/*
 * Finds a function imported by name in a loaded 64-bit module and repoints it: it walks the import
 * descriptors, matches the library case-insensitively, reads names from the unbound name table and
 * overwrites the parallel slot in the bound address table.
 */
#include "import_patch.h"

#include <cstring>

namespace vextest {
namespace {

template <typename T>
T* At(HMODULE module, ULONGLONG offset) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + offset);
}

}  // namespace

int PatchImport(HMODULE module, const char* library, const char* function, void* replacement) {
  // e_lfanew locates the NT headers, which are read as the 64-bit layout.
  const auto* nt = At<IMAGE_NT_HEADERS64>(module, static_cast<ULONGLONG>(At<IMAGE_DOS_HEADER>(module, 0)->e_lfanew));
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!imports.VirtualAddress) return 0;
  int patched = 0;
  for (auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress); d->Name; ++d) {
    // Without the name table, the slots hold only addresses, so nothing can be matched by name.
    if (_stricmp(At<char>(module, d->Name), library) != 0 || !d->OriginalFirstThunk) continue;
    auto* names = At<IMAGE_THUNK_DATA64>(module, d->OriginalFirstThunk);
    auto* slots = At<IMAGE_THUNK_DATA64>(module, d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      // Ordinal imports carry no name and are skipped.
      if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) continue;
      if (std::strcmp(At<IMAGE_IMPORT_BY_NAME>(module, names->u1.AddressOfData)->Name, function) != 0) continue;
      DWORD old = 0;
      // If the slot cannot be made writable, it is skipped and not counted.
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) continue;
      slots->u1.Function = reinterpret_cast<ULONGLONG>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      ++patched;
    }
  }
  return patched;
}

}  // namespace vextest
