#include "Runtime/Signals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace obrisk {
namespace {

TEST(Signals, WriteToClosedPeerFailsWithEpipeInsteadOfKilling) {
    ignoreSigpipe();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    close(fds[1]);
    char byte = 'x';
    EXPECT_EQ(write(fds[0], &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[0]);
}

} // namespace
} // namespace obrisk
