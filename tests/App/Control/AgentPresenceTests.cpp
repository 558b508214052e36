#include "App/Control/AgentPresence.h"
#include "App/Control/MainLoop.h"
#include "App/Feedback/ErrorLog.h"

#include <gtest/gtest.h>

namespace obrisk::testing {
namespace {

AgentCallRecord call(std::string id, std::string tool, std::optional<double> duration = std::nullopt,
                     std::optional<std::string> error = std::nullopt) {
    AgentCallRecord record;
    record.id = std::move(id);
    record.device = "sim:A";
    record.tool = std::move(tool);
    record.leaseID = "L1";
    record.duration = duration;
    record.failed = error.has_value();
    record.error = std::move(error);
    return record;
}

std::vector<std::string> ids(const AgentCallHistory& history) {
    std::vector<std::string> out;
    for (const AgentCallRecord& record : history.records) {
        out.push_back(record.id + (record.duration ? "+" : "…"));
    }
    return out;
}

TEST(AgentCallHistory, ReplacesInPlaceNeverRevivesAndDropsTheOldest) {
    AgentCallHistory history;
    history.capacity = 3;
    history.append(call("a", "device_tap"));
    history.append(call("b", "device_tap"));
    history.append(call("a", "device_tap", 0.5));
    EXPECT_EQ(ids(history), (std::vector<std::string>{"a+", "b…"})) << "the finished call keeps its place";

    history.append(call("a", "device_tap"));
    EXPECT_EQ(ids(history), (std::vector<std::string>{"a+", "b…"})) << "a late start leaves it finished";
    history.append(call("c", "device_swipe", 0.1));
    EXPECT_EQ(ids(history), (std::vector<std::string>{"a+", "b…", "c+"})) << "an end before its start";
    history.append(call("c", "device_swipe", 0.2, "busy"));
    EXPECT_EQ(history.records[2].error, "busy") << "a second end replaces the first";

    history.append(call("d", "device_tap"));
    EXPECT_EQ(ids(history), (std::vector<std::string>{"b…", "c+", "d…"}));
    history.append(call("a", "device_tap", 1.0));
    EXPECT_EQ(ids(history), (std::vector<std::string>{"c+", "d…", "a+"}))
        << "a dropped call comes back at the end";
}

class AgentPresenceTest : public ::testing::Test {
protected:
    AgentPresenceTest() {
        AgentPresence::Source source;
        source.observe = [this]() -> boost::asio::awaitable<ControlLeaseActivityStream> { co_return stream; };
        source.takeBack = [this](std::string device, std::string lease) -> boost::asio::awaitable<bool> {
            takenBack.push_back(device + "/" + lease);
            throw std::runtime_error("the core refuses");
            co_return false;
        };
        presence->follow(source);
        loop.main.poll();
    }

    ~AgentPresenceTest() override {
        // The waiting task holds the stream; its end lets both go.
        stream.finish();
        loop.main.poll();
    }

    void send(ControlLeaseActivityList list) {
        stream.send(std::move(list));
        loop.main.poll();
    }

    MainLoop loop;
    ErrorLog log{20};
    std::shared_ptr<AgentPresence> presence = std::make_shared<AgentPresence>(loop.main.executor(), &log);
    ControlLeaseActivityStream stream;
    std::vector<std::string> takenBack;
};

TEST_F(AgentPresenceTest, MirrorsTheCoresLeasesAsOneChangePerList) {
    int changes = 0;
    auto watching = presence->observeActivity([&] { ++changes; });
    send({{"sim:A", ControlLeaseActivity::Driving{"Codex", "L1"}},
          {"sim:B", ControlLeaseActivity::Releasing{}}});
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(presence->activity().size(), 1u);
    EXPECT_EQ(presence->activity()[0].client, "Codex");
    EXPECT_EQ(presence->activity()[0].leaseID, "L1");
    EXPECT_TRUE(std::holds_alternative<ControlLeaseActivity::Releasing>(*presence->leaseStateOn("sim:B")));
    EXPECT_FALSE(presence->leaseStateOn("B"));

    // The activity is found by the row's device id too; the lease state only by the row id.
    EXPECT_TRUE(presence->activityOn("row", "sim:A"));
    EXPECT_FALSE(presence->activityOn("row", "other"));
    EXPECT_FALSE(presence->leaseStateOn("row"));

    send({{"sim:B", ControlLeaseActivity::Retained{}}});
    send({{"sim:B", ControlLeaseActivity::Retained{}}});
    EXPECT_EQ(changes, 2) << "an equal list tells nobody";
    EXPECT_TRUE(presence->activity().empty());

    // Take Control Back goes to the core; its refusal is swallowed and nothing changes here.
    presence->stop({"sim:A", "Codex", "L1", {}});
    presence->stop({"sim:A", "Codex", std::nullopt, {}});
    loop.main.poll();
    EXPECT_EQ(takenBack, (std::vector<std::string>{"sim:A/L1"}));
    EXPECT_EQ(changes, 2);

    // A list after the presence has gone, and the stream's end, reach nobody.
    presence.reset();
    send({{"sim:A", ControlLeaseActivity::Driving{"Codex", "L2"}}});
}

TEST_F(AgentPresenceTest, RecordsTellEveryTimeAndLogFinishedFailures) {
    int told = 0;
    auto watching = presence->observeCalls([&] { ++told; });
    presence->record(call("a", "device_tap"));
    presence->record(call("a", "device_tap", 0.3, "busy"));
    presence->record(call("a", "device_tap"));
    EXPECT_EQ(told, 3) << "even a record that changes nothing is told";
    presence->record(call("b", "device_swipe", 0.1));
    presence->record(call("c", "device_type", 0.1));
    presence->calls(); // no copies made for readers
    EXPECT_EQ(told, 5);

    std::vector<ErrorEntry> entries = log.orderedEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, ErrorEntry::Source::agent);
    EXPECT_EQ(entries[0].text, "device_tap failed: busy");
    AgentCallRecord failed = call("d", "device_tap", 0.3);
    failed.failed = true;
    presence->record(failed);
    EXPECT_EQ(log.orderedEntries().back().text, "device_tap failed: error");
}

TEST_F(AgentPresenceTest, LastActionIsTheNewestInterestingCallOfTheLease) {
    using namespace std::chrono;
    auto at = [](int seconds) { return system_clock::time_point(std::chrono::seconds(seconds)); };
    struct Row {
        std::string id, device, tool;
        std::optional<std::string> lease;
        int started;
    } rows[] = {
        {"tap", "sim:A", "device_tap", "L1", 10},
        {"same-time", "sim:A", "device_swipe", "L1", 10},
        {"close", "sim:A", "device_close", "L1", 20},
        {"open", "sim:A", "device_open", "L1", 21},
        {"release", "sim:A", "device_release", "L1", 22},
        {"no-lease", "sim:A", "device_tap", std::nullopt, 30},
        {"other-lease", "sim:A", "device_type", "L2", 15},
        {"by-udid", "AAAA", "device_tap", "L1", 40},
    };
    for (const Row& row : rows) {
        AgentCallRecord record = call(row.id, row.tool, 0.1);
        record.device = row.device;
        record.leaseID = row.lease;
        record.started = at(row.started);
        presence->record(record);
    }
    EXPECT_EQ(presence->lastAction("sim:A")->id, "other-lease");
    EXPECT_EQ(presence->lastAction("sim:A", "L1")->id, "tap") << "the earlier of equal start times";
    EXPECT_FALSE(presence->lastAction("sim:A", "L3"));
    EXPECT_FALSE(presence->lastAction("sim:B"));
}

} // namespace
} // namespace obrisk::testing
