// The record of the inspector's forwards as two app processes share it (a window app and a headless
// one on the same data folder): each change is made under a lock every process takes, so neither
// loses the other's entries.

#include "Devices/Android/Controller/InspectorForwards.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

namespace obrisk {
namespace {

constexpr int perProcess = 100;
const std::string serial = "emulator-5554";

InspectorForwards::Entry entry(int port) {
    return {::getpid(), static_cast<std::uint16_t>(port), "chrome_devtools_remote"};
}

// Runs `work` in this process and in a child at the same moment; true when the child ended well.
bool inBothProcesses(const std::function<void(bool child)>& work) {
    int go[2];
    if (::pipe(go) != 0) {
        return false;
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(go[1]);
        char byte = 0;
        bool released = ::read(go[0], &byte, 1) == 1;
        if (released) {
            work(true);
        }
        ::_exit(released ? 0 : 1);
    }
    ::close(go[0]);
    bool released = child > 0 && ::write(go[1], "x", 1) == 1;
    ::close(go[1]);
    if (released) {
        work(false);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0 && released;
}

TEST(InspectorForwards, TwoProcessesChangingOneRecordAtOnceLoseNothing) {
    PrivateFolder data("inspector-forwards");
    InspectorForwards forwards(data.path() / "forwards");
    // Each process adds its own ports; the child's are 1000 above.
    ASSERT_TRUE(inBothProcesses([&](bool child) {
        for (int at = 0; at < perProcess; ++at) {
            forwards.add(serial, entry((child ? 21000 : 20000) + at));
        }
    }));
    std::vector<InspectorForwards::Entry> kept = forwards.entries(serial);
    std::set<int> ports;
    for (const auto& held : kept) {
        ports.insert(held.port);
    }
    EXPECT_EQ(kept.size(), std::size_t(2 * perProcess));
    EXPECT_EQ(ports.size(), std::size_t(2 * perProcess)) << "every port of both processes is there once";

    // Each forgets its own at the same time: the record is gone, the other's entries with it.
    ASSERT_TRUE(inBothProcesses([&](bool child) {
        for (const auto& held : kept) {
            if ((held.port >= 21000) == child) {
                forwards.remove(serial, held.port, held.process);
            }
        }
    }));
    EXPECT_TRUE(forwards.entries(serial).empty());
    EXPECT_FALSE(std::filesystem::exists(data.path() / "forwards" / serial));
}

} // namespace
} // namespace obrisk
