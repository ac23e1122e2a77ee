// Points a loaded module's import of one function at another: the Windows counterpart of
// interposing a symbol from the test executable, for the DLL that carries its own runtime.
#pragma once

#include <windows.h>

namespace vextest {

// Replaces `function` imported by name from `library` in `module`'s import table; returns how
// many entries were replaced (0 when the module does not import it).
int PatchImport(HMODULE module, const char* library, const char* function, void* replacement);

}  // namespace vextest
