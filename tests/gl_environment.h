// One headless GL context, current for a whole test run.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gl_context.h"

namespace vextest {

class GlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    context_ = vexhost::GlContext::Create(error);
    ASSERT_TRUE(context_) << error;
  }
  void TearDown() override { context_.reset(); }

 private:
  std::unique_ptr<vexhost::GlContext> context_;
};

}  // namespace vextest
