// What a host sees of the plug-in before any frame: identity record and factory.
#pragma once

#include "dispatch.h"

namespace vex {
const ffgl::PluginDescription& Description();
}
