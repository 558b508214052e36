// svcgate run from outside against the stand-in launchctl: exit statuses, parallel
// labels, the boot identity check, the alarm and SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../perfprobe/RunTool.h"

namespace {

namespace fs = std::filesystem;
using obrisk::testing::runTool;
using obrisk::testing::ToolResult;

const std::string kSvcgate = std::string(OBRISK_BIN_DIR) + "/svcgate";
const std::string kStandIn = std::string(OBRISK_SOURCE_DIR) + "/testbed/launchctl/launchctl";
const std::string kUdid = "5A1B2C3D-0000-4000-8000-00000000ABCD";

class Svcgate : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/svcgate-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "log");
        fs::copy_file(kStandIn, root_ / "bin/launchctl");
        fs::permissions(root_ / "bin/launchctl", fs::perms(0755));
        // A live process other than our own that plays the simulator's launchd.
        launchd_ = static_cast<long>(::getppid());
        writePrint("system = {\n\tcreator = launchd_sim[" + std::to_string(launchd_) + "]\n}\n");
    }
    void TearDown() override { fs::remove_all(root_); }

    bool rootOwned() const { return ::geteuid() == 0; }

    void writePrint(const std::string& text) { std::ofstream(root_ / "print") << text; }

    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "SIMULATOR_UDID=" + kUdid,
                                        "SIMULATOR_ROOT=" + root_.string(),
                                        "STANDIN_LAUNCHCTL_PRINT=" + (root_ / "print").string(),
                                        "STANDIN_LAUNCHCTL_LOG=" + (root_ / "log").string()};
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    ToolResult svcgate(const std::vector<std::string>& args,
                       const std::vector<std::string>& extra = {}) const {
        auto env = environment(extra);
        return runTool(kSvcgate, args, "", &env);
    }

    std::vector<std::string> withLabels(std::vector<std::string> labels, bool enable = false) const {
        std::vector<std::string> args;
        if (enable) {
            args.push_back("--enable");
        }
        args.push_back(kUdid);
        args.push_back(std::to_string(launchd_));
        args.insert(args.end(), labels.begin(), labels.end());
        return args;
    }

    bool logged(const std::string& name) const { return fs::exists(root_ / "log" / name); }

    fs::path root_;
    long launchd_ = 0;
};

TEST_F(Svcgate, ProbeAndUsageRefusals) {
    std::vector<std::string> none;
    auto r = runTool(kSvcgate, {"--supports-enable"}, "", &none);
    EXPECT_EQ(r.out, "enable-v1\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(runTool(kSvcgate, {"--supports-enable", "x"}, "", &none).status, 64);

    const std::string pid = std::to_string(launchd_);
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"--enable", kUdid, pid},
        {kUdid, pid, "a", "b", "c", "d", "e", "f", "g", "h", "i"},
        {"5a1b2c3d-0000-4000-8000-00000000abcd", pid, "a"},
        {"5A1B2C3D000040008000000000000ABCD", pid, "a"},
        {"6A1B2C3D-0000-4000-8000-00000000ABCD", pid, "a"},
        {kUdid, "1", "a"},
        {kUdid, "0", "a"},
        {kUdid, "", "a"},
        {kUdid, "12x", "a"},
        {kUdid, "2147483648", "a"},
        {kUdid, pid, std::string(129, 'a')},
        {kUdid, pid, "com.apple.x y"},
        {kUdid, pid, "com/apple"},
        {kUdid, pid, "com:apple"},
        {kUdid, pid, "a", "a"},
        {kUdid, "--enable", "a"},
    };
    for (const auto& args : refused) {
        std::string joined;
        for (const auto& a : args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        auto result = svcgate(args);
        EXPECT_EQ(result.status, 64);
        EXPECT_EQ(result.err, "");
    }
    auto env = environment();
    for (auto& e : env) {
        if (e.rfind("SIMULATOR_ROOT=", 0) == 0) {
            e = "SIMULATOR_ROOT=relative/root";
        }
    }
    EXPECT_EQ(runTool(kSvcgate, withLabels({"a"}), "", &env).status, 64);
    EXPECT_EQ(fs::directory_iterator(root_ / "log") == fs::directory_iterator(), true) << "nothing may run";
}

TEST_F(Svcgate, LaunchctlMustBeARootOwnedFile) {
    if (!rootOwned()) {
        GTEST_SKIP() << "needs to create files owned by user 0";
    }
    fs::rename(root_ / "bin/launchctl", root_ / "launchctl-real");
    fs::create_directory(root_ / "bin/launchctl");
    EXPECT_EQ(svcgate(withLabels({"a"})).status, 64);
    fs::remove(root_ / "bin/launchctl");
    fs::create_symlink(root_ / "launchctl-real", root_ / "bin/launchctl");
    EXPECT_EQ(svcgate(withLabels({"a"})).status, 0);
    ASSERT_EQ(::chown((root_ / "launchctl-real").c_str(), 1, 1), 0);
    EXPECT_EQ(svcgate(withLabels({"b"})).status, 64);
}

TEST_F(Svcgate, ChangesEveryLabelAtOnce) {
    if (!rootOwned()) {
        GTEST_SKIP() << "needs a launchctl owned by user 0";
    }
    std::vector<std::string> labels;
    for (int i = 0; i < 8; ++i) {
        labels.push_back("com.example.svc_" + std::to_string(i) + "-x");
    }
    labels[7] = std::string(128, 'z');
    // Every child waits until all eight have started: run one after another, they would fail.
    auto r = svcgate(withLabels(labels), {"STANDIN_LAUNCHCTL_BARRIER=8"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    for (const auto& label : labels) {
        EXPECT_TRUE(logged("disable." + label)) << label;
    }

    r = svcgate(withLabels({"com.example.on"}, true));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(logged("enable.com.example.on"));
}

TEST_F(Svcgate, BootIdentity) {
    if (!rootOwned()) {
        GTEST_SKIP() << "needs a launchctl owned by user 0";
    }
    const std::string creator = "\tcreator = launchd_sim[" + std::to_string(launchd_) + "]\n";
    const std::vector<std::string> wrong = {
        "system = {\n" + creator + creator + "}\n",
        "system = {\n\tcreator = launchd_sim[" + std::to_string(launchd_ + 1) + "]\n}\n",
        "system={\n" + creator,
        "system = {\n}\n",
    };
    for (const auto& print : wrong) {
        SCOPED_TRACE(print);
        writePrint(print);
        auto r = svcgate(withLabels({"com.example.a"}));
        EXPECT_EQ(r.status, 65);
        EXPECT_EQ(r.err, "The simulator launchd boot identity changed\n");
        EXPECT_FALSE(logged("started.com.example.a"));
    }
    // When the caller's pid is svcgate's own parent, the listing is not consulted.
    auto env = environment();
    std::vector<std::string> args = {kUdid, std::to_string(::getpid()), "com.example.b"};
    auto r = runTool(kSvcgate, args, "", &env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(logged("disable.com.example.b"));
}

TEST_F(Svcgate, OneFailedLabelLeavesTheOthersChanged) {
    if (!rootOwned()) {
        GTEST_SKIP() << "needs a launchctl owned by user 0";
    }
    auto r = svcgate(withLabels({"com.example.a", "com.example.bad", "com.example.c"}),
                     {"STANDIN_LAUNCHCTL_FAIL=com.example.bad"});
    EXPECT_EQ(r.status, 66);
    EXPECT_EQ(r.err, "Launchctl did not complete for com.example.bad\n");
    EXPECT_TRUE(logged("disable.com.example.a"));
    EXPECT_TRUE(logged("disable.com.example.c"));
}

std::string readFile(const fs::path& path) {
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
}

TEST_F(Svcgate, TermStopsAndKillsHangingChildren) {
    if (!rootOwned()) {
        GTEST_SKIP() << "needs a launchctl owned by user 0";
    }
    auto env = environment({"STANDIN_LAUNCHCTL_HANG=com.example.hang"});
    obrisk::testing::SpawnedChild gate(kSvcgate, withLabels({"com.example.a", "com.example.hang"}),
                                       {.environment = env, .errorFile = (root_ / "stderr").string()});
    const pid_t pid = gate.pid();
    // Wait until the other child has finished and the hanging one has really started, then stop
    // the tool: on a busy machine the first child can still be running when the signal comes.
    auto children = [&] {
        std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        std::string child;
        int count = 0;
        while (list >> child) {
            ++count;
        }
        return count;
    };
    auto ready = [&] {
        return logged("hanging.com.example.hang") && logged("disable.com.example.a") && children() == 1;
    };
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !ready() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(logged("hanging.com.example.hang"));
    gate.signal(SIGTERM);
    EXPECT_EQ(gate.wait(), 75);
    EXPECT_EQ(readFile(root_ / "stderr"), "Launchctl did not complete for com.example.hang\n");
    EXPECT_TRUE(logged("disable.com.example.a"));
}

TEST_F(Svcgate, TermDuringTheBootCheckEndsItAtOnce) {
    if (!rootOwned()) {
        GTEST_SKIP() << "needs a launchctl owned by user 0";
    }
    // The listing never ends: only the signal can end the wait for it.
    auto env = environment({"STANDIN_LAUNCHCTL_PRINT_HANG=1"});
    obrisk::testing::SpawnedChild gate(kSvcgate, withLabels({"com.example.a"}),
                                       {.environment = env, .errorFile = (root_ / "stderr").string()});
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !logged("printing") && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(logged("printing"));
    gate.signal(SIGTERM);
    // Well before the nine-second alarm.
    EXPECT_EQ(gate.wait(std::chrono::seconds(5)), 75);
    EXPECT_EQ(readFile(root_ / "stderr"), "The simulator launchd boot identity changed\n");
    EXPECT_FALSE(logged("started.com.example.a"));
}

TEST_F(Svcgate, AlarmBoundsTheRun) {
    if (!rootOwned()) {
        GTEST_SKIP() << "needs a launchctl owned by user 0";
    }
    // The only test that waits for real time: the nine-second alarm is the tool's interface.
    auto r = svcgate(withLabels({"com.example.hang"}), {"STANDIN_LAUNCHCTL_HANG=com.example.hang"});
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(r.err, "Launchctl did not complete for com.example.hang\n");
}

} // namespace
