#include "Platform/PropertyList.h"
#include "Platform/Simulator/TestbedDeviceSet.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace obrisk {
namespace {

TEST(TestbedDeviceSetTest, RecordsRoundTripAndListInNameOrder) {
    PrivateFolder folder("device-set");
    TestbedDeviceSet set(folder.path() / "Devices");
    TestbedDevice zed =
        set.create("Zed", TestbedDeviceSet::defaultDeviceType, TestbedDeviceSet::defaultRuntime);
    TestbedDevice able = set.create("Able", TestbedDeviceSet::defaultDeviceType,
                                    "com.apple.CoreSimulator.SimRuntime.iOS-27-0");
    auto listed = set.devices();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].udid, able.udid);
    EXPECT_EQ(listed[0].runtimeVersion(), "27.0");
    EXPECT_EQ(listed[0].runtimeName(), "iOS 27.0");
    EXPECT_EQ(listed[1].deviceTypeName(), "iPhone 14");
    EXPECT_EQ(listed[1].state, TestbedState::shutdown);
    // Either case of a UDID names the device.
    std::string lower = zed.udid;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(set.device(lower)->name, "Zed");
    EXPECT_FALSE(set.device("not-a-udid"));
}

// A record left saying booted by a daemon that died reads as shut down; while the lock is held it
// reads as it says.
TEST(TestbedDeviceSetTest, LiveStateFollowsTheDaemonLock) {
    PrivateFolder folder("device-set");
    TestbedDeviceSet set(folder.path());
    TestbedDevice device =
        set.create("Phone", TestbedDeviceSet::defaultDeviceType, TestbedDeviceSet::defaultRuntime);
    device.state = TestbedState::booted;
    set.save(device);
    EXPECT_EQ(set.device(device.udid)->state, TestbedState::shutdown);
    int lock = ::open(device.lockFile().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    EXPECT_TRUE(TestbedDeviceSet::daemonRunning(device));
    EXPECT_EQ(set.device(device.udid)->state, TestbedState::booted);
    ::close(lock);
    EXPECT_FALSE(TestbedDeviceSet::daemonRunning(device));
}

TEST(TestbedDeviceSetTest, UnreadableRecordsAreSkipped) {
    PrivateFolder folder("device-set");
    TestbedDeviceSet set(folder.path());
    set.create("Good", TestbedDeviceSet::defaultDeviceType, TestbedDeviceSet::defaultRuntime);
    TestbedDevice wrongFolder =
        set.create("Moved", TestbedDeviceSet::defaultDeviceType, TestbedDeviceSet::defaultRuntime);
    std::filesystem::rename(wrongFolder.folder, folder.path() / "elsewhere");
    TestbedDevice broken =
        set.create("Broken", TestbedDeviceSet::defaultDeviceType, TestbedDeviceSet::defaultRuntime);
    writeFileAtomically(broken.folder / "device.plist", "not a property list");
    auto listed = set.devices();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Good");
}

TEST(PropertyListWriterTest, WrittenListsReadBack) {
    PropertyList list = PropertyList::dictionary({
        {"name", PropertyList::string("Ä phone & <more>")},
        {"count", PropertyList::integer(-3)},
        {"scale", PropertyList::real(2.5)},
        {"on", PropertyList::boolean(true)},
        {"items", PropertyList::array({PropertyList::string("a"), PropertyList::integer(7)})},
    });
    for (const std::string& bytes : {writeXMLPropertyList(list), writeBinaryPropertyList(list)}) {
        auto back = parsePropertyList(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->find("name")->text(), "Ä phone & <more>");
        EXPECT_EQ(back->find("count")->integerValue(), -3);
        EXPECT_EQ(back->find("scale")->realValue(), 2.5);
        EXPECT_TRUE(back->find("on")->booleanValue());
        EXPECT_EQ(back->find("items")->items().size(), 2u);
    }
}

} // namespace
} // namespace obrisk
