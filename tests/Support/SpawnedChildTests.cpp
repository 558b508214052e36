#include "SpawnedChild.h"

#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace obrisk::testing {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OBRISK_SANITIZED 1
#endif
#endif

// A sanitizer's report ends the process with no destructor run: the children it started go with it,
// not on holding the output that ctest reads from it.
TEST(SpawnedChild, ASanitizersReportTakesTheChildrenWithIt) {
#ifndef OBRISK_SANITIZED
    GTEST_SKIP() << "only a sanitised build ends on a report";
#else
    // Forked as it is, so that the child writes where this test reads.
    GTEST_FLAG_SET(death_test_style, "fast");
    PrivateFolder folder("spawned-child");
    const std::string named = (folder.path() / "pid").string();
    EXPECT_EXIT(
        {
            // The sleeper takes none of the death test's own pipes with it (its output goes to pipes of
            // the dying process), so that the death test does not wait for it to end.
            for (int fd = 3; fd < 1024; ++fd) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
            SpawnedChild sleeper("/bin/sleep", {"60"}, SpawnedChild::Options{.output = true, .error = true});
            std::ofstream(named) << sleeper.pid() << "\n";
            int* freed = new int[4];
            delete[] freed;
            volatile int* stale = freed;
            static_cast<void>(stale[1]);
        },
        ::testing::ExitedWithCode(1), "heap-use-after-free");
    pid_t pid = 0;
    std::ifstream(named) >> pid;
    ASSERT_GT(pid, 0);
    // The sleeper was killed before the report's process ended; its end is awaited, never guessed.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle >= 0) {
        pollfd ended{handle, POLLIN, 0};
        EXPECT_EQ(::poll(&ended, 1, 10'000), 1) << "the sleeper " << pid << " is still running";
        ::close(handle);
    }
#endif
}

} // namespace
} // namespace obrisk::testing
