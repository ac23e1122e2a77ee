// A fixed set of GL query objects with one owner. Made in the context current at the first use,
// deleted only by Release (a destructor may run without that context).
#pragma once

#include <cstddef>
#include <utility>

#include "gl.h"

namespace diag {

template <size_t N>
class Queries {
 public:
  Queries() = default;
  Queries(const Queries&) = delete;
  Queries& operator=(const Queries&) = delete;
  Queries(Queries&& other) noexcept { Swap(other); }
  Queries& operator=(Queries&& other) noexcept {
    Swap(other);
    return *this;
  }

  bool Made() const { return made_; }
  void Make() {
    glGenQueries(static_cast<GLsizei>(N), names_);
    made_ = true;
  }
  void Release() {
    if (made_) glDeleteQueries(static_cast<GLsizei>(N), names_);
    for (GLuint& name : names_) name = 0;
    made_ = false;
  }
  GLuint operator[](size_t i) const { return names_[i]; }

 private:
  void Swap(Queries& other) {
    std::swap(names_, other.names_);
    std::swap(made_, other.made_);
  }

  GLuint names_[N] = {};
  bool made_ = false;
};

}  // namespace diag
