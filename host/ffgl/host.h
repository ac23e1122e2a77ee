// The typed host layer over an FFGL effect library, making the calls a real host makes, in
// the usual order: identify (0), handshake (34), describe (13, 10, 4, per parameter 5, 15, 6,
// 41, for options 31, 35, 36, and with an instance 51), instantiate (18), per frame time (20),
// beat (38), values (8) and process (17), then de-instantiate (19) and de-initialise (2).
//
// It speaks FFGL 1.6 too, as hosts of that kind do: capabilities (10, process OpenGL 4 among
// them) before initialising with code 1; every value 0 ... 1, no range, element or display-name
// queries; a name read as its fixed 16 bytes; a new size by instantiating again. Some such hosts
// read the parameter table (4, then 5, 15 and 6 per parameter) before that initialise.
//
// Answers are read as the interface demands: integers, results and floats by the low 32 bits of
// the returned union only, floats as bit patterns, and a pointer answer as failed when it is
// NULL or 0xFFFFFFFF.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ffgl_abi.h"
#include "gl_helpers.h"
#include "plugin_library.h"

namespace vexhost {

// Parameter type 14 carries a file path, like text (100), as a pointer.
constexpr FFUInt32 kTypeFile = 14;

// The longest text read from a plug-in's answer (element names, text values, descriptions); a
// text without a NUL within it is cut there, as nothing says how far its memory reaches.
constexpr size_t kMaxText = 4096;

// The FFGL a host speaks: 2.x, or 1.6 as the hosts that still speak it do.
enum class Ffgl { k2, k16 };

// When an FFGL 1.6 host reads the parameter table: after its initialise (code 1), as most do,
// or before it, as a visual-programming tool was seen doing.
enum class Order { kInitialiseFirst, kTableFirst };

// The parameter types FFGL 1.x knows (boolean, event, colour, position, standard, text); a 1.x
// host sends no value to a parameter of any other type.
bool Ffgl1Type(FFUInt32 type);

float FloatFromBits(FFUInt32 bits);
FFUInt32 BitsFromFloat(float value);

struct Identity {
  FFUInt32 apiMajor = 0;
  FFUInt32 apiMinor = 0;  // in FFGL 1.x three digits: 1.6 is 1 and 600
  std::string uniqueId;  // the 4-byte field, trailing NULs dropped
  std::string name;      // the 16-byte field, trailing NULs dropped
  FFUInt32 type = 0;     // 0 effect, 1 source, 2 mixer
  // "2.1", "1.6".
  std::string Api() const;
};

struct ExtendedInfo {
  FFUInt32 major = 0;
  FFUInt32 minor = 0;
  std::string description;
  std::string about;
};

// Raw answers to capability queries 4, 5, 10, 11 and 16 (not asked in FFGL 1.6, which lacks it).
struct Capabilities {
  FFUInt32 processOpenGL = 0;
  FFUInt32 setTime = 0;
  FFUInt32 minInputs = 0;
  FFUInt32 maxInputs = 0;
  FFUInt32 topLeft = 0;
};

struct ParamElement {
  std::string name;
  float value = 0;
};

struct ParamInfo {
  FFUInt32 index = 0;
  std::string name;         // a 16-byte field in FFGL 2.1 (longer names of later versions read to
                            // their NUL, host.cpp, Name); the 16-byte field to its NUL in FFGL 1.6
  std::string field;        // FFGL 1.6: all 16 bytes as read, whatever follows the name's NUL
  std::string displayName;  // code 51, or the name when there is none or no instance to ask
  FFUInt32 type = 0;
  float defaultValue = 0;   // types that carry floats
  std::string defaultText;  // text and file types
  float min = 0;            // code 41; 0 .. 1 when the plug-in declares no range, and in FFGL 1.6
  float max = 1;
  std::vector<ParamElement> elements;  // option parameters
  bool CarriesText() const { return type == ffgl::kTypeText || type == kTypeFile; }
};

// The parameter with exactly this name, else with exactly this display name, else null.
const ParamInfo* FindParam(const std::vector<ParamInfo>& params, const std::string& name);

class Instance;

class Host {
 public:
  // Loads the library, registers `logger` if given and the library takes one, reads the
  // identity (0) and makes the FFGL 2 handshake (34). Fails with a readable `error` when the
  // library cannot be loaded, gives no identity, is older than FFGL 2 or refuses the handshake.
  // In FFGL 1.6 no logger is registered (1.6 has none); the plug-in must answer capability 4
  // (process OpenGL) and take code 1 instead, whatever API version it reports. With
  // Order::kTableFirst the table is read before code 1, and Params answers that table ever after.
  static std::unique_ptr<Host> Load(const std::string& path, std::string& error, FFLogCallback logger = nullptr,
                                    Ffgl ffgl = Ffgl::k2, Order order = Order::kInitialiseFirst);
  // De-initialises unless that was done already. Every Instance must be destroyed before.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const Identity& identity() const { return identity_; }
  Ffgl ffgl() const { return ffgl_; }
  std::optional<ExtendedInfo> Extended() const;
  Capabilities Caps() const;
  // The parameter table. Display names and option lists may differ per instance, so with an
  // `instance` those queries (51, 31, 35, 36) go to it; code 51 answers only for an instance.
  // A host that read the table before initialising keeps that one and asks nothing.
  std::vector<ParamInfo> Params(const Instance* instance = nullptr) const;
  Order order() const { return order_; }
  // Instantiates with the viewport (0, 0, width, height); the GL context must be current.
  std::unique_ptr<Instance> Instantiate(int width, int height, std::string& error) const;
  // Code 2, the last call before unloading; true on FF_SUCCESS.
  bool Deinitialise();
  const PluginLibrary& library() const { return *library_; }

 private:
  Host(std::unique_ptr<PluginLibrary> library, Ffgl ffgl, Order order)
      : library_(std::move(library)), ffgl_(ffgl), order_(order) {}
  std::vector<ParamInfo> ReadParams(const Instance* instance) const;
  std::unique_ptr<PluginLibrary> library_;
  Ffgl ffgl_;
  Order order_;
  std::vector<ParamInfo> early_;  // the table as read before initialising
  Identity identity_;
  bool initialised_ = false;
};

// One plug-in instance. Every call answers true (or the plug-in's result code) on FF_SUCCESS.
class Instance {
 public:
  // De-instantiates unless that was done already; the GL context must be current.
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  FFInstanceID id() const { return id_; }
  bool SetTime(double seconds);
  bool SetBeat(float bpm, float barPhase);
  bool SetParam(FFUInt32 index, float value);
  // Text and file parameters take a pointer to the text, valid for the call.
  bool SetText(FFUInt32 index, const std::string& text);
  // The current value of a float-carrying parameter; nothing when the plug-in answers FF_FAIL.
  std::optional<float> GetParam(FFUInt32 index) const;
  // The plug-in's text for a parameter's current value (code 7); "" when it gives none.
  std::string Display(FFUInt32 index) const;
  // FF_RESIZE (23); in FFGL 1.6 the instance is made again at the new size instead, and no
  // value is sent to it: it starts from the plug-in's defaults. False (and no instance) when
  // the plug-in refuses that.
  bool Resize(int width, int height);
  // Binds the output framebuffer with its viewport, then processes one frame with `input` as the
  // only input and the output framebuffer as HostFBO. Leaves the output bound.
  FFUInt32 Process(const InputTexture& input, const OutputTarget& output);
  // The bare call for frames the convenience above cannot describe (no input, a foreign FBO).
  FFUInt32 Process(ProcessOpenGLStruct& frame);
  bool Deinstantiate();

 private:
  friend class Host;
  Instance(const PluginLibrary& library, Ffgl ffgl, FFInstanceID id) : library_(library), ffgl_(ffgl), id_(id) {}
  const PluginLibrary& library_;
  Ffgl ffgl_;
  FFInstanceID id_;
};

}  // namespace vexhost
