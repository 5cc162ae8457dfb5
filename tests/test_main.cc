// Test entry point: each test process gets a network of its own before anything else runs.
#include <gtest/gtest.h>

#include <cstdio>

#include "support.h"

int main(int argc, char** argv) {
  if (!enterPrivateNetwork()) std::fprintf(stderr, "warning: no private network namespace\n");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
