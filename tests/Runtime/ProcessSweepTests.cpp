#include "Runtime/Paths.h"
#include "Runtime/ProcStat.h"
#include "Runtime/ProcessSweep.h"
#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace obrisk {
namespace {

using namespace std::chrono_literals;
using testing::SpawnedChild;

std::vector<std::string> environmentWith(const std::string& variable) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        environment.emplace_back(*entry);
    }
    environment.push_back(variable);
    return environment;
}

// The first line the child writes.
std::string firstLine(const SpawnedChild& child) {
    std::string line;
    char c = 0;
    while (::read(child.output(), &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

// Running: neither gone nor ended and waiting to be reaped by whoever took it in.
bool running(pid_t pid) {
    auto stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return false;
    }
    auto fields = procStatFields(*stat);
    return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

// What carries the variable ends, whoever its parent is, and one that ignores SIGTERM is killed; a
// process whose variable only begins the same way is left alone. Each marked process says "ready" from
// a shell that has finished starting: a program caught between its exec and its first instruction
// shows no environment yet, so a sleep exec'd straight away could be passed over. Each waits on its
// input pipe instead.
TEST(ProcessSweep, EndsEveryProcessCarryingTheVariableAndNoOther) {
    const std::string marked = "OBRISK_SWEEP_MARK=" + std::to_string(::getpid());
    const SpawnedChild::Options waiting{
        .environment = environmentWith(marked), .input = true, .output = true};
    SpawnedChild willing("/bin/sh", {"-c", "echo ready; read line"}, waiting);
    SpawnedChild deaf("/bin/sh", {"-c", "trap '' TERM; echo ready; read line"}, waiting);
    // The background subshell is a fork, not an exec, so it carries the variable from its first moment.
    SpawnedChild parent("/bin/sh", {"-c", "exec 3<&0; (read line <&3) & echo $!; wait"}, waiting);
    SpawnedChild other("/bin/sleep", {"1000"}, {.environment = environmentWith(marked + "0")});
    ASSERT_EQ(firstLine(willing), "ready");
    ASSERT_EQ(firstLine(deaf), "ready");
    const pid_t grandchild = std::stoi(firstLine(parent));

    EXPECT_EQ(endProcessesWith(marked, 100ms), 4);

    EXPECT_TRUE(willing.ended());
    EXPECT_TRUE(deaf.ended());
    EXPECT_TRUE(parent.ended());
    EXPECT_FALSE(running(grandchild));
    EXPECT_FALSE(other.ended());
    EXPECT_EQ(deaf.wait(), 128 + SIGKILL);
    EXPECT_EQ(endProcessesWith(marked, 100ms), 0);
}

} // namespace
} // namespace obrisk
