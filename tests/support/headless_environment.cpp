// Linked into every test program: all of them use the headless windows, so that no test may
// wait on a person, whichever layer it tests.
#include <gtest/gtest.h>

#include "window/window_headless.h"

namespace {

struct HeadlessEnvironment : ::testing::Environment {
  void SetUp() override { UseHeadlessWindows(); }
};

const auto* const kHeadlessEnvironment = ::testing::AddGlobalTestEnvironment(new HeadlessEnvironment);

}  // namespace
