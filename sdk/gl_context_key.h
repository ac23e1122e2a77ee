// The GL context current on this thread, as an opaque key (platform_*.cpp). A host on Linux may
// draw with EGL or GLX; both are looked up at run time so the library ties a host to neither.
#pragma once

namespace ffgl {
const void* CurrentGlContext();
}
