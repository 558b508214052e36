// The control host over the real app model: the rows agents see, an agent's open and let-go
// as live sessions of the model under real claims, and the model's Disconnect All reaching an
// agent's start under way.

#include "App/Control/AgentLease.h"
#include "App/Control/AppControlHost.h"
#include "App/Control/DevicesModelAgents.h"
#include "App/Control/FirstInventory.h"
#include "App/Control/HostFixture.h"
#include "App/Control/PersonRequests.h"
#include "App/Model/ModelHarness.h"
#include "App/Shared/PoolClaims.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/Cancellation.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace obrisk {
namespace {

class ModelAgentsController final : public DeviceController {
public:
    ControlDeviceKind kind() const override { return ControlDeviceKind::simulator; }
};

TEST(DevicesModelAgentsRecords, EveryRowBecomesTheRecordAgentsSee) {
    DeviceTarget television =
        modeltest::simulatorRow("TV", "Apple TV", DeviceAvailability::ready(), AppleDeviceFamily::appleTV);
    DeviceTarget tablet =
        modeltest::simulatorRow("PAD", "iPad Air", DeviceAvailability::stopped(), AppleDeviceFamily::iPad);
    DeviceTarget locked =
        modeltest::phoneRow("R5", DeviceAvailability::blocked("Allow USB debugging\nTap Allow."));
    DeviceTarget emulator = modeltest::emulatorRow("Pixel_8", "Pixel_8", DeviceAvailability::stopped());
    DeviceTarget iPhone = modeltest::iPhoneRow("C1");
    iPhone.linkName = "Wi-Fi";

    struct Case {
        DeviceTarget row;
        ControlDeviceKind kind;
        ControlDeviceState state;
        std::optional<std::string> reason;
        std::optional<std::string> link;
        ControlDeviceFormFactor formFactor;
        std::optional<std::string> unsupported;
    };
    const std::vector<Case> cases{
        {television,
         ControlDeviceKind::simulator,
         ControlDeviceState::ready,
         {},
         {},
         ControlDeviceFormFactor::television,
         std::string(DeviceTargetMessages::television)},
        {tablet,
         ControlDeviceKind::simulator,
         ControlDeviceState::stopped,
         {},
         {},
         ControlDeviceFormFactor::tablet,
         {}},
        {locked,
         ControlDeviceKind::androidPhone,
         ControlDeviceState::blocked,
         "Allow USB debugging\nTap Allow.",
         "USB",
         ControlDeviceFormFactor::phone,
         {}},
        {emulator,
         ControlDeviceKind::emulator,
         ControlDeviceState::stopped,
         {},
         {},
         ControlDeviceFormFactor::unknown,
         {}},
        {iPhone,
         ControlDeviceKind::iPhone,
         ControlDeviceState::ready,
         {},
         "Wi-Fi",
         ControlDeviceFormFactor::phone,
         {}},
    };
    for (const Case& c : cases) {
        ControlDevice record = DevicesModelAgents::controlDevice(c.row);
        SCOPED_TRACE(c.row.id);
        EXPECT_EQ(record.id, c.row.id);
        EXPECT_EQ(record.name, c.row.name);
        EXPECT_EQ(record.detail, c.row.detail);
        EXPECT_EQ(record.kind, c.kind);
        EXPECT_EQ(record.state, c.state);
        EXPECT_EQ(record.reason, c.reason);
        EXPECT_EQ(record.link, c.link);
        EXPECT_FALSE(record.bitrateMbps);
        EXPECT_EQ(record.formFactor, c.formFactor);
        EXPECT_EQ(record.unsupportedReason, c.unsupported);
    }
}

class DevicesModelAgentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = &harness.make();
        model->inventory().setTargets({simulator});
        backend->controllerValue = std::make_shared<ModelAgentsController>();
    }
    void TearDown() override { harness.settle(); }

    std::vector<std::string> claims() const {
        std::vector<std::string> owners;
        for (const PoolClaims::Claim& claim : PoolClaims::read(harness.store.path())) {
            owners.push_back(claim.resource + " " + claim.owner);
        }
        return owners;
    }

    modeltest::ModelHarness harness;
    DevicesModel* model = nullptr;
    DeviceTarget simulator = modeltest::simulatorRow("A1", "iPhone 16");
    std::string resource = DeviceOwnership::resource(ControlPlatform::iOS, "A1");
    std::shared_ptr<modeltest::FakeSimulatorBackend> backend =
        harness.prepare<modeltest::FakeSimulatorBackend>("A1");
    std::unique_ptr<DevicesModelAgents> agents;
    std::shared_ptr<PersonRequests> person;
    std::stop_source quitting;
    std::shared_ptr<AppControlHost> host;

    // The host's device list, asked on a loop of the test's own while the main loop stands still.
    struct Asked {
        bool done = false;
        std::vector<ControlDevice> devices;
        std::exception_ptr failure;
        std::vector<std::string> ids() const {
            std::vector<std::string> seen;
            for (const ControlDevice& device : devices) {
                seen.push_back(device.id);
            }
            return seen;
        }
    };
    std::shared_ptr<Asked> askAwayFromMain(CallContext context = {}) {
        auto asked = std::make_shared<Asked>();
        boost::asio::co_spawn(away, host->devices(std::move(context)),
                              [asked](std::exception_ptr failure, std::vector<ControlDevice> devices) {
                                  asked->done = true;
                                  asked->failure = failure;
                                  asked->devices = std::move(devices);
                              });
        pollAway();
        return asked;
    }
    // Runs the main loop until the asked call has answered.
    void answer(const std::shared_ptr<Asked>& asked) {
        ASSERT_TRUE(harness.runUntil([&] {
            pollAway();
            return asked->done;
        }));
    }
    void pollAway() {
        away.restart(); // a loop that ran out of work stays stopped until restarted
        away.poll();
    }
    boost::asio::io_context away{1};

    void makeHost() {
        agents = std::make_unique<DevicesModelAgents>(AgentParts::of(*model));
        person = std::make_shared<PersonRequests>(nullptr, harness.main.executor(), harness.clock, false);
        host = std::make_shared<AppControlHost>(*agents, harness.main.executor(), harness.clock, person,
                                                quitting.get_token());
    }
};

TEST_F(DevicesModelAgentsTest, AnAgentsOpenIsALiveSessionOfTheModelUntilItsLeaseIsReleased) {
    makeHost();
    model->shown().postLeaseNotice("The agent's lease ended.", simulator.id);
    ASSERT_TRUE(model->shown().leaseNotice());

    std::shared_ptr<ControlLease> opened =
        harness.run(host->open(DevicesModelAgents::controlDevice(simulator)));
    auto lease = std::dynamic_pointer_cast<AgentLease>(opened);
    ASSERT_TRUE(lease);
    EXPECT_FALSE(lease->shared());
    EXPECT_EQ(lease->controller(), backend->controllerValue);
    EXPECT_EQ(backend->starts, 1);
    ASSERT_TRUE(model->sessions().live().contains(simulator.id));
    EXPECT_EQ(model->sessions().live().at(simulator.id).backend, backend)
        << "the model drives its own backend";
    EXPECT_EQ(model->sessions().liveIDs.get(), std::set<std::string>{simulator.id});
    EXPECT_FALSE(model->shown().leaseNotice()) << "a live session clears the device's lease notice";
    EXPECT_EQ(claims(), std::vector<std::string>{resource + " Obrisk Devices (agent)"});
    EXPECT_FALSE(model->sessions().connectingTask(simulator.id))
        << "the start under way is filed and then gone";

    // A second agent shares the live session.
    std::shared_ptr<ControlLease> again =
        harness.run(host->open(DevicesModelAgents::controlDevice(simulator)));
    EXPECT_TRUE(std::dynamic_pointer_cast<AgentLease>(again)->shared());
    harness.run(again->release());
    EXPECT_TRUE(model->sessions().live().contains(simulator.id));

    // Ending the stream reaches the model.
    harness.run(lease->release());
    EXPECT_TRUE(model->sessions().live().empty());
    EXPECT_TRUE(model->sessions().liveIDs.get().empty());
    EXPECT_EQ(backend->stops, 1);
    EXPECT_TRUE(claims().empty());
}

TEST_F(DevicesModelAgentsTest, TheDeviceListShowsEveryChangeOfTheModelAtOnceWithoutTheMainLoop) {
    makeHost();
    auto first = askAwayFromMain();
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->ids(), std::vector<std::string>{simulator.id});

    DeviceTarget emulator = modeltest::emulatorRow("Pixel_8", "Pixel_8", DeviceAvailability::stopped());
    model->inventory().setTargets({simulator, emulator});
    auto added = askAwayFromMain();
    ASSERT_TRUE(added->done);
    EXPECT_EQ(added->ids(), (std::vector<std::string>{simulator.id, emulator.id}));

    // A session going live, and its link facts, show in its record.
    std::shared_ptr<ControlLease> lease =
        harness.run(host->open(DevicesModelAgents::controlDevice(simulator)));
    model->sessions().setLink(simulator.id, LinkState{"Wi-Fi", 8'000'000, "balanced"});
    auto live = askAwayFromMain();
    ASSERT_TRUE(live->done);
    ASSERT_EQ(live->devices.size(), 2u);
    EXPECT_EQ(live->devices.front().link, "Wi-Fi");
    EXPECT_EQ(live->devices.front().bitrateMbps, 8.0);
    EXPECT_FALSE(live->devices.back().link);

    // Once the session ends, the row's own record again.
    harness.run(lease->release());
    auto ended = askAwayFromMain();
    ASSERT_TRUE(ended->done);
    ASSERT_EQ(ended->devices.size(), 2u);
    EXPECT_EQ(ended->devices.front(), DevicesModelAgents::controlDevice(simulator));

    // A cancelled call is told so where it asked.
    std::stop_source stop;
    stop.request_stop();
    auto cancelled = askAwayFromMain(CallContext(stop.get_token()));
    ASSERT_TRUE(cancelled->done);
    EXPECT_EQ(testing::failureText(cancelled->failure), "cancelled");
}

// Before the first inventory and once the app quits, the list is the main loop's to give: the wait
// for the first inventory and the quitting refusal are its own.
TEST_F(DevicesModelAgentsTest, BeforeTheFirstInventoryAndAtTheQuitTheDeviceListIsTheMainLoops) {
    makeHost();
    model->inventory().setTargets({});
    ASSERT_FALSE(model->inventory().hasLoaded.get());
    auto early = askAwayFromMain();
    EXPECT_FALSE(early->done);
    harness.settle();
    model->inventory().setTargets({simulator});
    harness.advance(FirstInventory::pause);
    answer(early);
    EXPECT_FALSE(early->failure);
    EXPECT_EQ(early->ids(), std::vector<std::string>{simulator.id});

    quitting.request_stop();
    auto late = askAwayFromMain();
    EXPECT_FALSE(late->done);
    answer(late);
    EXPECT_EQ(testing::failureText(late->failure), "unavailable: Obrisk Devices is quitting.");
}

// The control core holds an agent's controller past the host, the adapter and the model (a call
// left behind at the quit): the backend's end, notices and input takeover then land nowhere.
TEST_F(DevicesModelAgentsTest, ABackendThatOutlivesTheModelReachesNothingOfIt) {
    makeHost();
    std::shared_ptr<ControlLease> lease =
        harness.run(host->open(DevicesModelAgents::controlDevice(simulator)));
    ASSERT_TRUE(model->sessions().live().contains(simulator.id));
    host.reset();
    agents.reset();
    harness.model.reset();
    model = nullptr;
    backend->end("The simulator quit.");
    backend->onNotice("The shake didn't reach the simulator.");
    backend->onInputTakenOver(true);
    EXPECT_EQ(lease->controller(), backend->controllerValue);
}

TEST_F(DevicesModelAgentsTest, TheModelsFailuresAndRefusalsReachAgentsAsControlErrors) {
    makeHost();
    backend->startFailure = modeltest::unavailable("The simulator's screen service did not answer.");
    auto pending = host->open(DevicesModelAgents::controlDevice(simulator));
    std::exception_ptr failure;
    try {
        harness.run(std::move(pending));
    } catch (...) {
        failure = std::current_exception();
    }
    EXPECT_EQ(testing::failureText(failure), "unavailable: The simulator's screen service did not answer.");
    EXPECT_TRUE(model->sessions().live().empty());
    EXPECT_TRUE(claims().empty()) << "a failed start lets its claim go";

    // Forgetting a live device is refused in the model's words; once it is let go, its row goes.
    auto second = harness.prepare<modeltest::FakeSimulatorBackend>("A1");
    second->controllerValue = std::make_shared<ModelAgentsController>();
    std::shared_ptr<ControlLease> lease =
        harness.run(host->open(DevicesModelAgents::controlDevice(simulator)));
    try {
        harness.run(host->forget(DevicesModelAgents::controlDevice(simulator)));
        failure = nullptr;
    } catch (...) {
        failure = std::current_exception();
    }
    EXPECT_EQ(testing::failureText(failure), "busy: Disconnect the device before removing it from the list.");
    harness.run(lease->release());
    harness.run(host->forget(DevicesModelAgents::controlDevice(simulator)));
    EXPECT_TRUE(model->inventory().targets.get().empty());
    EXPECT_TRUE(model->inventory().hiddenIDs().contains(simulator.id));
}

TEST_F(DevicesModelAgentsTest, DisconnectAllCancelsAnAgentsStartAndLetsItsClaimGo) {
    makeHost();
    backend->holdStart = true;
    bool opened = false;
    std::exception_ptr failure;
    boost::asio::co_spawn(harness.main.executor(), host->open(DevicesModelAgents::controlDevice(simulator)),
                          [&](std::exception_ptr error, std::shared_ptr<ControlLease>) {
                              failure = error;
                              opened = true;
                          });
    ASSERT_TRUE(harness.runUntil([&] { return backend->starts == 1; }));
    EXPECT_TRUE(model->sessions().connectingTask(simulator.id))
        << "the agent's start is the device's start under way";

    bool disconnected = false;
    boost::asio::co_spawn(harness.main.executor(), model->teardown().disconnectAllForUser(),
                          [&](std::exception_ptr) { disconnected = true; });
    harness.settleHeld();
    EXPECT_FALSE(disconnected) << "Disconnect All waits for the start it cancelled";
    backend->startGate.settle();
    ASSERT_TRUE(harness.runUntil([&] { return opened && disconnected; }));
    EXPECT_EQ(testing::failureText(failure), "cancelled");
    EXPECT_EQ(backend->stops, 1);
    EXPECT_TRUE(model->sessions().live().empty());
    EXPECT_TRUE(claims().empty());
}

} // namespace
} // namespace obrisk
