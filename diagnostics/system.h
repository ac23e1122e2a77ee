// What the performance monitor needs of the machine besides the GL context: a steady clock, the
// local time, the environment and two file calls. The monitor never creates a folder. Tests
// hand the monitor a system of their own.
#pragma once

#include <string>
#include <vector>

namespace diag {

class System {
 public:
  virtual ~System() = default;
  // Seconds of a steady clock.
  virtual double Now() = 0;
  // Local wall-clock time, "YYYY-MM-DD hh:mm:ss".
  virtual std::string LocalTime() = 0;
  // False when the variable does not exist; its value otherwise.
  virtual bool Env(const char* name, std::string& value) = 0;
  // Whether the file's status can be read.
  virtual bool Exists(const std::string& path) = 0;
  // Appends to the file, creating the file but not its folder; false when it cannot be opened.
  virtual bool Append(const std::string& path, const std::string& text) = 0;
};

// The machine the library runs on.
System& HostSystem();

// Folders that may hold the marker and the log, in the order they are tried, each ending with
// the platform's separator. Built from the platform's sources; empty when none is available.
std::vector<std::string> CandidateFolders(System& system);

}  // namespace diag
