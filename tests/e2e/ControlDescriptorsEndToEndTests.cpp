// The control server of a process run out of descriptors by its own clients: accepting pauses
// instead of ending, and once the crowd leaves every descriptor it took is given back and a new
// client is answered. The server runs as a child under a descriptor
// limit, in whichever build this suite was built with (sanitized or optimized).

#include "AppHome.h"
#include "BoundedWait.h"
#include "ChildOutput.h"
#include "ControlTestClient.h"
#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// Entries of /proc/<pid>/<folder>: "fd" counts open descriptors.
std::size_t entriesOf(pid_t pid, const char* folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/" + folder, error);
    return error ? 0
                 : static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

// Answers hello within `patience`, or says why not.
::testing::AssertionResult answersHello(const std::string& socket, int id) {
    testing::TestClient client(socket);
    if (!client.connected()) {
        return ::testing::AssertionFailure() << "cannot connect";
    }
    timeval patience{30, 0};
    ::setsockopt(client.descriptor(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    client.call(id, "hello");
    auto read = client.read();
    auto* frame = std::get_if<ControlFrame>(&read);
    if (!frame) {
        return ::testing::AssertionFailure() << "the stream ended without an answer";
    }
    JSONValue reply = JSONValue::parse(frame->json);
    if (!reply["id"] || *reply["id"] != JSONValue(id) || !reply["result"]) {
        return ::testing::AssertionFailure() << frame->json;
    }
    return ::testing::AssertionSuccess();
}

TEST(ControlServerOutOfDescriptors, ACrowdThatFilledEveryDescriptorLeavesAndANewClientIsAnswered) {
    testing::AppHome home;
    std::string socket = (home.root / "devices.sock").string();
    std::vector<std::string> environment;
    auto values = home.environment();
    values["OBRISK_DEVICES_SOCKET"] = socket;
    // With no descriptor left, the undefined-behaviour checker cannot make the pipe it probes memory
    // with when it meets a dynamic type afresh, and reports a sound object as broken: that one check
    // is left out here; every other check, and the address checker, stay on.
    std::ofstream(home.root / "ubsan.supp") << "vptr_check:*\n";
    std::string checks = values.count("UBSAN_OPTIONS") ? values["UBSAN_OPTIONS"] + ":" : "";
    values["UBSAN_OPTIONS"] = checks + "suppressions=" + (home.root / "ubsan.supp").string();
    for (const auto& [name, value] : values) {
        environment.push_back(name + "=" + value);
    }
    testing::SpawnedChild app("/usr/bin/prlimit",
                              {"--nofile=48", std::string(OBRISK_BIN_DIR) + "/control_test_app", "--agent"},
                              {.environment = environment, .error = true});
    bool serving = false;
    for (int attempt = 0; !serving && attempt < 600 && !app.ended(); ++attempt) {
        testing::TestClient probe(socket);
        serving = probe.connected();
        if (!serving) {
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_TRUE(serving) << "the server never came up";
    ASSERT_TRUE(answersHello(socket, 1));
    // What the server holds when no client is connected (prlimit has become the server itself).
    ASSERT_TRUE(testing::eventually([&] { return entriesOf(app.pid(), "fd") > 0; }));
    const std::size_t idleDescriptors = entriesOf(app.pid(), "fd");
    // A few clients at once, gone before the crowd: each path a client takes through the server has
    // then run once with descriptors to spare, so the checker has met every dynamic type on it (it
    // remembers them) and need not probe afresh when none is left.
    {
        std::vector<std::thread> few;
        for (int id = 10; id < 18; ++id) {
            few.emplace_back([&socket, id] { EXPECT_TRUE(answersHello(socket, id)); });
        }
        for (auto& client : few) {
            client.join();
        }
    }
    ASSERT_TRUE(testing::eventually([&] { return entriesOf(app.pid(), "fd") <= idleDescriptors; }));

    // More clients than the process has descriptors: it takes what it can, then runs out, and the
    // rest wait in the listener's queue.
    std::string log;
    {
        std::vector<std::unique_ptr<testing::TestClient>> crowd;
        for (int i = 0; i < 60; ++i) {
            crowd.push_back(std::make_unique<testing::TestClient>(socket));
            ASSERT_TRUE(crowd.back()->connected()) << i;
        }
        ASSERT_TRUE(testing::readUntil(app.error(), log, "Too many open files; trying again shortly", 60s))
            << log;
    }
    // The crowd has gone: the server accepts again and a newcomer gets its answer.
    EXPECT_TRUE(answersHello(socket, 2)) << log;
    EXPECT_TRUE(answersHello(socket, 3)) << log;
    EXPECT_FALSE(app.ended()) << log;
    // Every descriptor the crowd took has been given back.
    EXPECT_TRUE(testing::eventually([&] { return entriesOf(app.pid(), "fd") <= idleDescriptors; }))
        << entriesOf(app.pid(), "fd") << " descriptors open, " << idleDescriptors << " before the crowd";

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
    testing::readUntil(app.error(), log, "(the end of its output)", 1s);
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
}

} // namespace
} // namespace obrisk
