// The dispatcher behind plugMain: every function code of FFGL 2.x, the defaults instance that
// answers parameter queries, the record of live instances, the GL loader state.
#pragma once

#include "ffgl_abi.h"
#include "plugin.h"

namespace ffgl {

struct PluginDescription {
  PluginInfoStruct info;
  PluginExtendedInfoStruct extended;
  // Creates one plug-in object through the out-pointer; kSuccess or kFail. No GL work.
  FFResult (*factory)(CFFGLPlugin** out);
  // A library built for FFGL 1.6 hosts: it gives the 1.x answers from the moment it is loaded,
  // since such a host may read the parameter table before it initialises, and it refuses the
  // FFGL 2 handshake.
  bool ffgl1Only;
};

FFMixed Dispatch(const PluginDescription& plugin, FFUInt32 code, FFMixed input, FFInstanceID instance);

// Stores the host's log function (null is accepted). Nothing is sent through it.
void SetHostLogCallback(FFLogCallback callback);

#ifdef VEX_FUZZ_SEAM
// Built into the fuzz target only: forgets the session, the defaults instance and the texts
// handed out, as a fresh load of the library would, so that each input starts alike. Live
// instances and the GL loader stay.
void ResetSession();
#endif

}  // namespace ffgl
