/*
 * Checks what a device row offers in its menu and what it says as its detail, with one fake model
 * behind the column's three interfaces. The tests fill the model, call refresh() so the column
 * reads it, then trigger menu actions and look for the matching entry in the model's log. Nothing
 * is really booted or erased.
 */
#include "App/Shell/ViewModel/FakeShellModel.h"
#include "App/Shell/Views/FullWindowColumns.h"
#include "QtTestApp.h"

#include <QMenu>

#include <gtest/gtest.h>

#include <memory>

namespace obrisk {
namespace deviceListMenuTests {

TEST(DeviceListColumn, ARowMenuBootsShutsDownAndAsksToEraseOnlyManagedDevices) {
    test::qtApplication();
    test::FakeShellModel model;
    model.rows = {shell::DeviceTarget::make("sim:A", shell::DeviceKind::simulator, "A", "iPhone 16",
                                            "iOS 18.2", DeviceAvailability::ready()),
                  shell::DeviceTarget::make("avd:Pixel_8", shell::DeviceKind::emulator, "Pixel_8", "Pixel_8",
                                            "", DeviceAvailability::stopped()),
                  shell::DeviceTarget::make("android:R5", shell::DeviceKind::androidPhone, "R5", "Pixel 9",
                                            "Android 15", DeviceAvailability::ready())};
    // The phone is left out on purpose: it is ready like the simulator, so its missing menu comes
    // from not being managed.
    model.managed = {"sim:A", "avd:Pixel_8"};
    DeviceListColumn list(model, model, model);
    list.refresh();

    EXPECT_EQ(list.rowMenu("android:R5"), nullptr);
    // The caller owns the returned menu, hence the unique_ptr.
    std::unique_ptr<QMenu> running(list.rowMenu("sim:A"));
    ASSERT_TRUE(running);
    // Stops the test before the indexing below could run past the list.
    ASSERT_EQ(running->actions().size(), 2);
    EXPECT_EQ(running->actions()[0]->text(), QStringLiteral("Shut Down"));
    EXPECT_FALSE(running->actions()[1]->isEnabled()) << "a running device is not erased";
    running->actions()[0]->trigger();
    EXPECT_TRUE(model.logged("shutDown sim:A"));

    std::unique_ptr<QMenu> stopped(list.rowMenu("avd:Pixel_8"));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->actions()[0]->text(), QStringLiteral("Boot"));
    // Erase logs a request for confirmation, not an erase.
    stopped->actions()[1]->trigger();
    EXPECT_TRUE(model.logged("confirmErase avd:Pixel_8"));
}

// A fleet operation's phase replaces the row's detail while it runs.
struct BusyFleetModel : test::FakeShellModel {
    // Answers for one id alone, so the second row shows what happens when there is no activity.
    std::optional<std::string> fleetActivity(const std::string& id) const override {
        return id == "sim:A" ? std::optional<std::string>("booting") : std::nullopt;
    }
};

TEST(DeviceListColumn, ARowSaysWhatTheFleetIsDoingToItsDevice) {
    test::qtApplication();
    BusyFleetModel model;
    model.rows = {shell::DeviceTarget::make("sim:A", shell::DeviceKind::simulator, "A", "iPhone 16",
                                            "iOS 18.2", DeviceAvailability::stopped()),
                  shell::DeviceTarget::make("avd:Pixel_8_Pro", shell::DeviceKind::emulator, "Pixel_8_Pro",
                                            "Pixel_8_Pro", "Android 15", DeviceAvailability::stopped())};
    DeviceListColumn list(model, model, model);
    list.resize(260, 300);
    list.refresh();
    list.show();
    test::settle();
    test::screenshot(list, QStringLiteral("device-list-busy-row"));
    EXPECT_EQ(list.rowDetail("sim:A"), "booting");
    // With no activity the detail falls back to the system version given to make().
    EXPECT_EQ(list.rowDetail("avd:Pixel_8_Pro"), "Android 15");
}

} // namespace deviceListMenuTests
} // namespace obrisk
