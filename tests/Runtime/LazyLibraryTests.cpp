// A library mapped at its first call: the function found is the library's own, and a missing library
// or function fails the call with a message naming the library, never a null call. Its code pages given
// back come again at the next call, with everything the loader wrote for it intact.

#include "ResidentPages.h"
#include "Runtime/LazyLibrary.h"

#include <gmock/gmock.h>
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

// Stand-ins for a library's header: two functions of a library that is not installed.
extern "C" int obrisk_absent_open(int flags);
extern "C" void obrisk_absent_release(void* handle);
constinit LazyLibrary absent("libobrisk-absent.so.1", "Absent");

} // namespace
} // namespace obrisk

OBRISK_LAZY_FUNCTION(obrisk::absent, int, obrisk_absent_open, (int flags), (flags))
OBRISK_LAZY_FUNCTION(obrisk::absent, void, obrisk_absent_release, (void* handle), (handle))

namespace obrisk {
namespace {

// A missing library fails the call that needs it, with the library named, as often as it is
// called; the process goes on. Releasing through it does nothing: nothing of it can exist.
TEST(LazyLibrary, AMissingLibraryOrFunctionFailsTheCallNamingTheLibrary) {
    auto failure = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const LibraryUnavailable& unavailable) {
            return unavailable.what();
        }
        return "(no failure)";
    };
    EXPECT_THAT(failure([] { obrisk_absent_open(0); }),
                ::testing::MatchesRegex("Absent \\(libobrisk-absent.so.1\\) cannot be loaded: "
                                        ".*libobrisk-absent.so.1.*cannot open.*"));
    EXPECT_EQ(failure([] { obrisk_absent_open(0); }), failure([] { obrisk_absent_open(1); }))
        << "a later call says the same, from the first attempt";
    EXPECT_FALSE(absent.isLoaded());
    EXPECT_THAT(absent.unavailable(),
                ::testing::StartsWith("Absent (libobrisk-absent.so.1) cannot be loaded"));
    EXPECT_EQ(failure([] { obrisk_absent_release(nullptr); }), "(no failure)");

    LazyLibrary maths("libm.so.6");
    EXPECT_EQ(maths.unavailable(), "");
    EXPECT_THAT(
        failure([&] { maths.symbol("obrisk_no_such_function"); }),
        ::testing::MatchesRegex("libm.so.6 lacks obrisk_no_such_function: .*obrisk_no_such_function.*"));
}

// Which file stands for a library: the one the list names for exactly its name, else the name.
TEST(LazyLibrary, TheListOfLibraryFilesNamesAFileForExactlyOneName) {
    struct Case {
        const char* overrides;
        std::string file;
    } cases[] = {
        {nullptr, "libx.so.5"},
        {"", "libx.so.5"},
        {"libx.so.5=/opt/x/libx.so.5", "/opt/x/libx.so.5"},
        {"liby.so.1=/a:libx.so.5=/b/libx.so.5:libx.so.5=/c", "/b/libx.so.5"},
        {"libx.so.50=/a:libx.so=/b:xlibx.so.5=/c", "libx.so.5"},
        {"libx.so.5=:libx.so.5", "libx.so.5"},
        {"::libx.so.5=/d::", "/d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LazyLibrary::fileFor("libx.so.5", c.overrides), c.file)
            << (c.overrides ? c.overrides : "(none)");
    }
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
