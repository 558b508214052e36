// A library mapped at its first call: the function found is the library's own, and a missing library
// or function ends the process with a message naming both, never a null call.

#include "Runtime/LazyLibrary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace obrisk {
namespace {

using Cosine = double (*)(double);

TEST(LazyLibrary, MapsTheLibraryAtTheFirstCallAndCallsItsOwnFunction) {
    LazyLibrary maths("libm.so.6");
    EXPECT_FALSE(maths.isLoaded());
    Cosine cosine = maths.function<Cosine>("cos");
    EXPECT_TRUE(maths.isLoaded());
    EXPECT_DOUBLE_EQ(cosine(M_PI), -1.0);
    EXPECT_EQ(maths.function<Cosine>("cos"), cosine);
}

TEST(LazyLibrary, AMissingLibraryOrFunctionEndsTheProcessNamingBoth) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(LazyLibrary("libobrisk-absent.so.1").symbol("absent_open"),
                 "Cannot use absent_open from libobrisk-absent.so.1: .*libobrisk-absent.so.1");
    EXPECT_DEATH(LazyLibrary("libm.so.6").symbol("obrisk_no_such_function"),
                 "Cannot use obrisk_no_such_function from libm.so.6: .*obrisk_no_such_function");
    // A library that cannot be mapped says so again on a later call, from its first attempt.
    LazyLibrary absent("libobrisk-absent.so.1");
    EXPECT_FALSE(absent.load());
    EXPECT_DEATH(absent.symbol("absent_open"),
                 "Cannot use absent_open from libobrisk-absent.so.1: .*cannot open");
}

} // namespace
} // namespace obrisk
