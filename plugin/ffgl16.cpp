// The library for FFGL 1.6 hosts: 1.6 written as 1.x versions were, the minor in three digits.
#include "identity.h"

const vex::Api vex::kApi = {1, 600, true};
