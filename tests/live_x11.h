// What a window manager does to the live window, done by the test: its Xvfb runs none.
#pragma once

#include <sys/types.h>

#include <string>

namespace xwm {

// Sets the ICCCM WM_STATE of the top-level window of process `pid` on `display` to iconic or
// normal, as a window manager does when it minimises or restores it. False when no window of
// that process shows up within `seconds`.
bool SetIconic(const std::string& display, pid_t pid, bool iconic, double seconds);
// Asks that window to close (WM_DELETE_WINDOW), as a window manager's close button does.
bool Close(const std::string& display, pid_t pid, double seconds);

}  // namespace xwm
