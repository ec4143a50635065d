#include "platform/System.h"

#include <gtest/gtest.h>

namespace {

// The answer is the one the compiler's own check of the processor gives (that check runs a
// start-up routine of its own, which the program itself goes without).
TEST(ProcessorHasAvx2, AgreesWithTheCompilersCheck) {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  EXPECT_EQ(ProcessorHasAvx2() != FALSE, __builtin_cpu_supports("avx2") != 0);
#else
  EXPECT_EQ(ProcessorHasAvx2(), FALSE);
#endif
}

}  // namespace
