// The library for FFGL 2 hosts (2.1 and later), which also starts a 1.x session for an FFGL 1.x
// host that initialises before it reads the parameter table.
#include "identity.h"

const vex::Api vex::kApi = {2, 1, false};
