// Test entry point. The same executable doubles as the second process of the lock tests:
// started with --mutex-child it plays one holder or waiter role and exits.
#include <gtest/gtest.h>

#include <cstring>

#include "mutex_child.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], kMutexChildSwitch) == 0) return RunMutexChild(argc - 2, argv + 2);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
