// main() for the tests of a project whose GoogleTest has no gtest_main library: linked as a
// library of its own, so that a test with a main() of its own keeps that one.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
