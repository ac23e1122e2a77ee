/*
 * Finds the top-level window of a process by scanning the root window's direct children for a
 * 32-bit _NET_WM_PID equal to the pid, then acts on it over a fresh display connection. WithWindow
 * polls every 50 ms until that window appears or the deadline passes, runs the action once, syncs
 * and closes the connection, and reports whether a window was found.
 */
#include "live_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>

namespace xwm {

namespace {

// The top-level window whose _NET_WM_PID is `pid`, or 0.
Window Find(Display* x, pid_t pid) {
  const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    // Xlib hands back 32-bit properties as an array of long, so the single item is read as
    // unsigned long.
    if (XGetWindowProperty(x, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &data) ==
            Success &&
        data && items == 1 && format == 32 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid)
      found = children[i];
    // Freed on every child, matched or not, since the call can allocate data even when the type or
    // format differs.
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

// Runs `act` on the window of `pid` once it is there.
template <typename Act>
bool WithWindow(const std::string& display, pid_t pid, double seconds, Act act) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  Window window = 0;
  while (!(window = Find(x, pid)) && std::chrono::steady_clock::now() < until) usleep(50000);
  if (window) act(x, window);
  // Makes the server process the action's requests before the connection closes.
  XSync(x, False);
  XCloseDisplay(x);
  return window != 0;
}

}  // namespace

bool SetIconic(const std::string& display, pid_t pid, bool iconic, double seconds) {
  return WithWindow(display, pid, seconds, [iconic](Display* x, Window window) {
    const Atom state = XInternAtom(x, "WM_STATE", False);
    // WM_STATE holds the state and an icon window; None means no icon window.
    const long value[2] = {iconic ? IconicState : NormalState, None};
    XChangeProperty(x, window, state, state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(value), 2);
  });
}

bool Close(const std::string& display, pid_t pid, double seconds) {
  return WithWindow(display, pid, seconds, [](Display* x, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // No event mask: the message goes to the client that owns the window.
    XSendEvent(x, window, False, NoEventMask, &event);
  });
}

}  // namespace xwm
