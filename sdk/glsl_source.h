// Identity of an embedded GLSL file: its name and the source number its "#line" marker uses,
// so a driver message such as "3:12(5)" can be traced to the file.
#pragma once

namespace glsl {
struct SourceFile {
  const char* name;
  int id;
};
}  // namespace glsl
