// A library mapped at its first call: the function found is the library's own, and a missing library
// or function ends the process with a message naming both, never a null call. Its code pages given
// back come again at the next call, with everything the loader wrote for it intact.

#include "ResidentPages.h"
#include "Runtime/LazyLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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

// The pages of `library` that are its file's own: those of mappings never written.
long fileOwnKiB(const std::string& library) {
    return residentKiB(residentMappings([&](const ResidentMapping& mapping) {
        return mapping.path.find(library) != std::string::npos &&
               mapping.permissions.find('w') == std::string::npos && mapping.anonymousKiB == 0;
    }));
}

// A library nothing in this test program links: mapped by the lazy load with nothing else of it there.
TEST(LazyLibrary, CodeGivenBackComesAgainFromItsFileWithItsRelocationsIntact) {
    LazyLibrary database("libsqlite3.so.0");
    auto version = database.function<int (*)()>("sqlite3_libversion_number");
    // Through its tables of other libraries' functions (malloc, the C library's formatting).
    auto format = database.function<char* (*)(const char*, ...)>("sqlite3_mprintf");
    auto release = database.function<void (*)(void*)>("sqlite3_free");
    auto printed = [&] {
        char* text = format("%d-%s", 42, "pages");
        std::string copy = text ? text : "";
        release(text);
        return copy;
    };
    const int first = version();
    EXPECT_EQ(printed(), "42-pages");
    ASSERT_GT(fileOwnKiB("libsqlite3"), 0);

    LazyLibrary::giveBackPages();
    EXPECT_EQ(fileOwnKiB("libsqlite3"), 0);
    EXPECT_EQ(version(), first);
    EXPECT_EQ(printed(), "42-pages");
    EXPECT_GT(fileOwnKiB("libsqlite3"), 0);
}

} // namespace
} // namespace obrisk
