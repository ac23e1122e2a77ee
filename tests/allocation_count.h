// Heap allocations made by the calling thread, the loaded plug-in's included. On Linux the
// test's own operator new counts them and the plug-in binds to it (allocation_count_posix.cpp);
// on Windows the DLL carries its own C++ runtime, so its C runtime heap imports are redirected
// to counting ones (allocation_count_windows.cpp).
#pragma once

namespace vextest {

long Allocations();
// Starts counting the allocations of the plug-in loaded from `path`; false when that cannot be
// done (the counts would mean nothing).
bool CountPluginAllocations(const char* path);

}  // namespace vextest
