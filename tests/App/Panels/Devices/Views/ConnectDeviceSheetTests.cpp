// The connect-a-phone guide on the offscreen platform, over a source held in plain fields and an
// install whose outcome the test decides.

#include "App/Kit/DeviceDialog.h"
#include "App/Kit/PaneButton.h"
#include "App/Panels/Devices/FakeDeviceListSource.h"
#include "App/Panels/Devices/Views/ConnectDeviceSheet.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/WidgetMotion.h"
#include "QtTestApp.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace obrisk {
namespace connectDeviceSheetTests {

struct SheetScene {
    test::FakeDeviceListSource source;
    bool tools = false;
    std::function<void(std::optional<std::string>)> finishInstall;
    int pairingsMade = 0;
    std::function<void()> back;
    std::shared_ptr<DeviceDialogDismissal> dismissal = std::make_shared<DeviceDialogDismissal>();
    bool dismissed = false;

    SheetScene() {
        test::qtApplication();
        dismissal->action = [this] { dismissed = true; };
    }

    ConnectDeviceSheet::Services services() {
        ConnectDeviceSheet::Services made;
        made.hasAndroidTools = [this] { return tools; };
        made.installTools = [this](std::function<void(std::optional<std::string>)> done) {
            finishInstall = std::move(done);
        };
        made.pairing = [this](bool, std::optional<DeviceTarget>, std::function<void()> onBack) {
            ++pairingsMade;
            back = std::move(onBack);
            return new QLabel(QStringLiteral("Pairing"));
        };
        return made;
    }
};

DeviceTarget phone(std::string id, DeviceKind kind, std::string name, DeviceAvailability availability) {
    return DeviceTarget::make(std::move(id), kind, "serial", std::move(name), "", std::move(availability));
}

TEST(ConnectDeviceSheet, AnyPhoneStartsOnTheAppleGuideAndOpensEveryReadyOne) {
    SheetScene scene;
    scene.source.rows = {
        phone("iphone:1", DeviceKind::iPhone, "Ada's iPhone", DeviceAvailability::ready()),
        phone("iphone:2", DeviceKind::iPhone, "Old iPad", DeviceAvailability::stopped()),
        phone("android:P", DeviceKind::androidPhone, "Pixel 9", DeviceAvailability::ready())};
    ConnectDeviceSheet sheet(scene.source, std::nullopt, scene.services(), scene.dismissal);
    sheet.show();
    test::settle();
    test::screenshot(sheet, QStringLiteral("connect-phone-sheet"));
    EXPECT_EQ(sheet.title(), QStringLiteral("Connect a phone"));
    EXPECT_EQ(sheet.steps(), (QStringList{"Connect and unlock", "Turn on Developer Mode if needed",
                                          "Confirm after restart"}));
    EXPECT_EQ(sheet.statusText(), QStringLiteral("Open Ada's iPhone")) << "a stopped iPad is not ready";
    sheet.button(QStringLiteral("Open Ada's iPhone"))->click();
    EXPECT_TRUE(scene.dismissed);
    EXPECT_TRUE(scene.source.logged("select iphone:1"));
}

TEST(ConnectDeviceSheet, AndroidWaitsForPlatformToolsAndChecksTheConnection) {
    SheetScene scene;
    DeviceTarget blocked = phone("android:R5", DeviceKind::androidPhone, "Galaxy S24",
                                 DeviceAvailability::blocked("Allow USB debugging."));
    scene.source.rows = {blocked};
    ConnectDeviceSheet sheet(scene.source, blocked, scene.services(), scene.dismissal);
    sheet.show();
    test::settle();
    EXPECT_EQ(sheet.title(), QStringLiteral("Connect Galaxy S24"));
    EXPECT_EQ(sheet.phone(), ConnectDeviceSheet::Phone::android);
    EXPECT_EQ(sheet.steps().front(), QStringLiteral("Find Developer options"));
    EXPECT_EQ(sheet.statusText(), QStringLiteral("Allow USB debugging."));
    EXPECT_EQ(sheet.toolsText(), QStringLiteral("Platform Tools are required. Android Studio is optional."));
    EXPECT_FALSE(sheet.button(QStringLiteral("Check Connection"))->isEnabled());
    EXPECT_FALSE(sheet.button(QStringLiteral("Pair over Wi-Fi…"))->isEnabled());

    // A failed download says why and offers the download again, which clears the message.
    sheet.button(QStringLiteral("Agree and Download"))->click();
    EXPECT_EQ(sheet.toolsText(), QStringLiteral("Setting up Android Platform Tools…"));
    EXPECT_FALSE(sheet.button(QStringLiteral("Check Connection"))->isEnabled());
    scene.finishInstall(std::string("Google’s Platform Tools download failed. Try again."));
    test::settle();
    EXPECT_EQ(sheet.installErrorText(),
              QStringLiteral("Google’s Platform Tools download failed. Try again."));
    sheet.button(QStringLiteral("Agree and Download"))->click();
    test::settle();
    EXPECT_EQ(sheet.installErrorText(), QString());
    scene.tools = true;
    scene.finishInstall(std::nullopt);
    test::settle();
    EXPECT_EQ(sheet.toolsText(), QStringLiteral("Android Platform Tools are ready."));
    EXPECT_TRUE(scene.source.logged("refresh"));
    EXPECT_TRUE(sheet.button(QStringLiteral("Check Connection"))->isEnabled());

    // The phone turns ready: its Open button replaces the reason.
    scene.source.rows = {
        phone("android:R5", DeviceKind::androidPhone, "Galaxy S24", DeviceAvailability::ready())};
    sheet.button(QStringLiteral("Check Connection"))->click();
    test::settle();
    EXPECT_EQ(sheet.statusText(), QStringLiteral("Open Galaxy S24"));

    // Wi-Fi pairing replaces the guide, the two cross-fading; Back brings the guide back as it was.
    auto fading = [&sheet] {
        int moving = 0;
        for (QObject* child : sheet.findChildren<QObject*>()) {
            if (auto* picture = dynamic_cast<FadingPicture*>(child);
                picture && picture->motion().isMoving()) {
                ++moving;
            } else if (auto* motion = dynamic_cast<WidgetMotion*>(child); motion && motion->isMoving()) {
                ++moving;
            }
        }
        return moving;
    };
    MotionValue::setInstant(false);
    ReducedMotion::force(false);
    sheet.button(QStringLiteral("Pair over Wi-Fi…"))->click();
    EXPECT_TRUE(sheet.isPairing());
    EXPECT_EQ(fading(), 2) << "the guide went and the pairing came without a fade";
    scene.back();
    EXPECT_EQ(fading(), 4) << "the pairing went and the guide came without a fade";
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
    test::settle();
    EXPECT_FALSE(sheet.isPairing());
    EXPECT_EQ(sheet.statusText(), QStringLiteral("Open Galaxy S24"));
}

TEST(ConnectDeviceSheet, NoDeviceAfterACheckUntilThePhoneTypeChanges) {
    SheetScene scene;
    ConnectDeviceSheet sheet(scene.source, std::nullopt, scene.services(), scene.dismissal);
    sheet.show();
    sheet.button(QStringLiteral("Check Connection"))->click();
    test::settle();
    EXPECT_EQ(sheet.statusText(),
              QStringLiteral("No device yet. Check the cable and any prompt on the device."));
    sheet.setPhone(ConnectDeviceSheet::Phone::android);
    EXPECT_EQ(sheet.statusText(), QString());
    scene.tools = true;
    sheet.setPhone(ConnectDeviceSheet::Phone::apple);
    sheet.setPhone(ConnectDeviceSheet::Phone::android);
    EXPECT_EQ(sheet.toolsText(), QString()) << "tools already in place show nothing";
    sheet.adjustSize();
    test::settle();
    test::screenshot(sheet, QStringLiteral("connect-phone-sheet-android"));
}

} // namespace connectDeviceSheetTests
} // namespace obrisk
