/*
 * Checks what a ControlHost gives to implementers that override just the basic calls, and how
 * optional abilities are found on it. PlainHost records its boots, which lets the tests see
 * whether a default implementation forwarded to boot or refused first. ForgettingHost adds one
 * further interface, reached by dynamic_cast from a ControlHost pointer. The last test covers the
 * device record itself: values derived from its kind, equality and hashing. Coroutines are driven
 * to completion by runToEnd, so the tests stay synchronous.
 */
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlHost.h"
#include "DeviceControl/Session/DeviceController.h"
#include "RunToEnd.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <unordered_set>

namespace obrisk {
namespace {

ControlDevice emulator() {
    return ControlDevice{.id = "emulator-5554",
                         .kind = ControlDeviceKind::emulator,
                         .name = "Pixel",
                         .state = ControlDeviceState::stopped,
                         .formFactor = ControlDeviceFormFactor::phone};
}

// A host that offers only what every host must.
class PlainHost : public virtual ControlHost {
public:
    // Ids in the order boot ran, repeats included; a refused call must leave no entry.
    std::vector<std::string> booted;

    boost::asio::awaitable<std::vector<ControlDevice>> devices(CallContext) override {
        co_return std::vector{emulator()};
    }
    boost::asio::awaitable<std::shared_ptr<ControlLease>> open(ControlDevice) override { co_return nullptr; }
    // The device is taken by value so that it lives in the coroutine frame. An asio awaitable
    // starts when it is awaited, by which time a caller's temporary could be gone if this were a
    // reference.
    boost::asio::awaitable<void> boot(ControlDevice device) override {
        booted.push_back(device.id);
        co_return;
    }
    boost::asio::awaitable<void> shutdown(ControlDevice) override { co_return; }
    boost::asio::awaitable<void> erase(ControlDevice) override { co_return; }
};

// PlainHost inherits ControlHost virtually so that it can share one base with other interfaces
// that do the same. Two separate bases would make the conversion to ControlHost* ambiguous.
class ForgettingHost : public PlainHost, public ControlForgetHost {
public:
    boost::asio::awaitable<void> forget(ControlDevice) override { co_return; }
};

TEST(ControlHostDefaults, ProfileSnapshotAndManagedBoots) {
    PlainHost host;
    ControlHost& asHost = host;
    // No profile and the standard profile both fall back to plain boot and hand back the device.
    EXPECT_EQ(runToEnd(asHost.bootWithProfile(emulator(), std::nullopt)).id, "emulator-5554");
    EXPECT_EQ(runToEnd(asHost.bootWithProfile(emulator(), ControlEmulatorProfile::standard)), emulator());
    EXPECT_EQ(host.booted, (std::vector<std::string>{"emulator-5554", "emulator-5554"}));

    for (auto profile : {ControlEmulatorProfile::slim, ControlEmulatorProfile::headless}) {
        EXPECT_EQ(unsupportedReason([&] { runToEnd(asHost.bootWithProfile(emulator(), profile)); }),
                  "This host cannot create slim emulators.");
    }
    EXPECT_EQ(unsupportedReason([&] { runToEnd(asHost.bootWithSnapshot(emulator(), "clean")); }),
              "This host cannot start an emulator from a snapshot.");
    EXPECT_EQ(unsupportedReason([&] { runToEnd(asHost.bootManaged(emulator(), std::nullopt)); }),
              "This host cannot launch a managed Android emulator.");
    // Still the two boots from the start of the test: each refusal above came without boot being
    // called.
    EXPECT_EQ(host.booted.size(), 2u);
}

TEST(ControlHostRefinements, FoundAtRunTime) {
    PlainHost plain;
    ForgettingHost forgetting;
    ControlHost* hosts[] = {&plain, &forgetting};
    EXPECT_EQ(dynamic_cast<ControlForgetHost*>(hosts[0]), nullptr);
    // An assertion rather than an expectation, as a host lacking the interface would make the rest
    // of this test pointless.
    ASSERT_NE(dynamic_cast<ControlForgetHost*>(hosts[1]), nullptr);
    // A refined host still serves every other call.
    EXPECT_EQ(runToEnd(hosts[1]->devices({})).size(), 1u);
}

TEST(ControlDeviceRecord, DerivedValuesAndEquality) {
    struct Case {
        ControlDeviceKind kind;
        bool isVirtual;
        ControlPlatform platform;
    };
    const Case cases[] = {
        {ControlDeviceKind::simulator, true, ControlPlatform::iOS},
        {ControlDeviceKind::iPhone, false, ControlPlatform::iOS},
        {ControlDeviceKind::emulator, true, ControlPlatform::android},
        {ControlDeviceKind::androidPhone, false, ControlPlatform::android},
    };
    for (const auto& c : cases) {
        ControlDevice device{.id = "d", .kind = c.kind};
        EXPECT_EQ(device.isVirtual(), c.isVirtual) << rawValue(c.kind);
        EXPECT_EQ(device.platform(), c.platform) << rawValue(c.kind);
    }

    auto a = emulator();
    auto b = emulator();
    a.bitrateMbps = 10;
    b.bitrateMbps = 20;
    EXPECT_NE(a, b);
    auto absent = emulator();
    auto zero = emulator();
    zero.bitrateMbps = 0.0;
    // An absent bitrate and a bitrate of 0.0 are different values, so neither comparison nor
    // hashing may fold one into the other.
    EXPECT_NE(absent, zero);
    // The first and third entries are equal and collapse into one, leaving two.
    std::unordered_set<ControlDevice> devices{absent, zero, emulator()};
    EXPECT_EQ(devices.size(), 2u);

    EXPECT_EQ(choiceFromRaw<ControlDeviceState>("blocked"), ControlDeviceState::blocked);
    EXPECT_EQ(choiceFromRaw<ControlDeviceState>("Ready"), std::nullopt);
}

} // namespace
} // namespace obrisk
