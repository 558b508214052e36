// The new-device form on the offscreen platform, over a fleet tool whose choices are set by hand.

#include "App/Kit/DeviceDialog.h"
#include "App/Kit/StageCards.h"
#include "App/Model/Coordinator/FleetTool.h"
#include "App/Panels/Devices/Views/NewDeviceForm.h"
#include "QtTestApp.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace obrisk {
namespace newDeviceFormTests {

struct FormScene {
    boost::asio::io_context main;
    FleetTool fleet;
    std::shared_ptr<DeviceDialogDismissal> dismissal = std::make_shared<DeviceDialogDismissal>();

    FormScene() {
        test::qtApplication();
        fleet.runtimes.set(
            {{"ios18", "iOS 18.2", {{"com.apple.CoreSimulator.SimDeviceType.iPhone-16", "iPhone 16"}}}});
        fleet.images.set({{"system-images;android-35;google_apis;arm64-v8a", "Google APIs"},
                          {"system-images;android-34;aosp_atd;arm64-v8a", "ATD"}});
        fleet.profiles.set({"medium_phone", "pixel_8"});
    }
};

// The form over those choices, loaded and shown at its usual size.
struct ShownForm {
    FormScene scene;
    NewDeviceForm form{scene.fleet, scene.main.get_executor(), scene.dismissal};

    ShownForm() {
        form.resize(560, 480);
        form.choicesLoaded();
        form.show();
    }
};

QStringList shownTexts(QWidget& form) {
    QStringList out;
    for (QLabel* label : form.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&form) && !label->text().isEmpty()) {
            out << label->text();
        }
    }
    return out;
}

QPushButton* button(QWidget& form, const QString& text) {
    for (QPushButton* found : form.findChildren<QPushButton*>()) {
        if (found->text() == text) {
            return found;
        }
    }
    return nullptr;
}

TEST(NewDeviceFormView, CreateWaitsForANameAndLeanOffersItsHardwarePage) {
    ShownForm shown;
    FormScene& scene = shown.scene;
    NewDeviceForm& form = shown.form;
    test::settle();
    EXPECT_TRUE(shownTexts(form).contains(QStringLiteral("New Android Emulator")));
    EXPECT_FALSE(form.createButton()->isEnabled());
    EXPECT_FALSE(form.hardwareButton()->isVisibleTo(&form));

    QTest::keyClicks(form.nameField(), QStringLiteral("Pixel_Test"));
    EXPECT_TRUE(form.createButton()->isEnabled());
    EXPECT_EQ(form.draft().profile, "medium_phone");
    test::screenshot(form, QStringLiteral("new-device-form"));

    form.performancePicker()->setCurrentIndex(1);
    emit form.performancePicker()->activated(1);
    EXPECT_EQ(form.draft().emulatorProfile, EmulatorProfile::slim);
    EXPECT_TRUE(shownTexts(form).contains(QStringLiteral("Automatic")));
    ASSERT_TRUE(form.hardwareButton()->isVisibleTo(&form));
    QTest::mouseClick(form.hardwareButton(), Qt::LeftButton);
    EXPECT_TRUE(form.showsHardware());
    EXPECT_TRUE(shownTexts(form).contains(QStringLiteral("Emulator Hardware")));
    test::screenshot(form, QStringLiteral("new-device-hardware"));

    // Done brings the form back; Cancel closes the dialog through the fleet tool's flag.
    scene.fleet.showsCreate.set(true);
    QTest::mouseClick(button(form, QStringLiteral("Done")), Qt::LeftButton);
    EXPECT_FALSE(form.showsHardware());
    QTest::mouseClick(button(form, QStringLiteral("Cancel")), Qt::LeftButton);
    EXPECT_FALSE(scene.fleet.showsCreate.get());
}

TEST(NewDeviceFormView, AnEmptyListReadsNoneInstalled) {
    FormScene scene;
    scene.fleet.images.set({});
    NewDeviceForm form(scene.fleet, scene.main.get_executor(), scene.dismissal);
    form.choicesLoaded();
    QStringList items;
    for (QComboBox* combo : form.findChildren<QComboBox*>()) {
        if (!combo->isEnabled()) {
            items << combo->itemText(0);
        }
    }
    EXPECT_TRUE(items.contains(QStringLiteral("None installed")));
}

// Picking the runtime already chosen keeps the model the person picked; another runtime starts at
// its first model. While a creation runs the kit's spinner turns after Create.
TEST(NewDeviceFormView, TheChosenRuntimeKeepsItsModelAndCreatingShowsTheSpinner) {
    FormScene scene;
    scene.fleet.runtimes.set(
        {{"ios18", "iOS 18.2", {{"type.iPhone-16", "iPhone 16"}, {"type.iPhone-16-Pro", "iPhone 16 Pro"}}},
         {"ios17", "iOS 17.5", {{"type.iPhone-15", "iPhone 15"}}}});
    NewDeviceForm form(scene.fleet, scene.main.get_executor(), scene.dismissal);
    form.resize(560, 480);
    form.choicesLoaded();
    form.show();
    test::settle();
    for (QAbstractButton* kind : form.findChildren<QAbstractButton*>()) {
        if (kind->text() == "Simulator") {
            kind->click();
        }
    }
    ASSERT_FALSE(form.draft().isAndroid);
    auto choose = [](QComboBox* picker, int index) {
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    };
    choose(form.modelPicker(), 1);
    ASSERT_EQ(form.draft().deviceType, "type.iPhone-16-Pro");
    choose(form.softwarePicker(), form.softwarePicker()->findData(QStringLiteral("ios18")));
    EXPECT_EQ(form.draft().deviceType, "type.iPhone-16-Pro") << "the same runtime again";
    EXPECT_EQ(form.modelPicker()->currentText(), "iPhone 16 Pro");
    choose(form.softwarePicker(), form.softwarePicker()->findData(QStringLiteral("ios17")));
    EXPECT_EQ(form.draft().deviceType, "type.iPhone-15");

    EXPECT_FALSE(form.creatingSpinner()->isVisible());
    scene.fleet.isCreating.set(true);
    test::settle();
    EXPECT_NE(dynamic_cast<ProgressRing*>(form.creatingSpinner()), nullptr);
    EXPECT_TRUE(form.creatingSpinner()->isVisible());
    EXPECT_GT(form.creatingSpinner()->x(), form.createButton()->x()) << "after Create";
    EXPECT_FALSE(shownTexts(form).contains(QString::fromUtf8("Creating\u2026")));
    test::screenshot(form, QStringLiteral("new-device-creating"));
    scene.fleet.isCreating.set(false);
}

// With no profiles because the AVD manager could not run, the form says why Create stays off.
TEST(NewDeviceFormView, NoModelsForWantOfJavaSaysSo) {
    FormScene scene;
    scene.fleet.profiles.set({});
    scene.fleet.profilesProblem.set("Creating an emulator needs Java, and none was found.");
    NewDeviceForm form(scene.fleet, scene.main.get_executor(), scene.dismissal);
    form.resize(560, 480);
    form.choicesLoaded();
    form.show();
    test::settle();
    QTest::keyClicks(form.nameField(), QStringLiteral("Pixel_Test"));
    EXPECT_FALSE(form.createButton()->isEnabled());
    EXPECT_TRUE(
        shownTexts(form).contains(QStringLiteral("Creating an emulator needs Java, and none was found.")));
    test::screenshot(form, QStringLiteral("new-device-no-java"));

    scene.fleet.profiles.set({"pixel_8"});
    scene.fleet.profilesProblem.set(std::nullopt);
    form.choicesLoaded();
    EXPECT_FALSE(
        shownTexts(form).contains(QStringLiteral("Creating an emulator needs Java, and none was found.")));
    EXPECT_TRUE(form.createButton()->isEnabled());
}

// The hardware page: a switch once touched stays set, "Cold boot" is the unset value, Escape is Done
// (not the creator page's Cancel) and keeps every setting, and Restore Defaults unsets them all.
TEST(NewDeviceFormView, TheHardwarePageKeepsTouchedSettingsUntilRestoreDefaults) {
    ShownForm shown;
    FormScene& scene = shown.scene;
    NewDeviceForm& form = shown.form;
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    scene.fleet.showsCreate.set(true);
    form.performancePicker()->setCurrentIndex(2);
    emit form.performancePicker()->activated(2);
    QTest::mouseClick(form.hardwareButton(), Qt::LeftButton);
    ASSERT_TRUE(form.showsHardware());

    QCheckBox* audio = nullptr;
    QCheckBox* lowRAM = nullptr;
    for (QCheckBox* box : form.findChildren<QCheckBox*>()) {
        audio = box->text() == QStringLiteral("Audio") ? box : audio;
        lowRAM = box->text() == QStringLiteral("Low-RAM mode") ? box : lowRAM;
    }
    ASSERT_TRUE(audio && lowRAM);
    EXPECT_TRUE(lowRAM->isChecked());
    audio->click();
    audio->click();
    QComboBox* boot = nullptr;
    for (QComboBox* combo : form.findChildren<QComboBox*>()) {
        boot = combo->count() > 0 && combo->itemText(0) == QStringLiteral("Cold boot") ? combo : boot;
    }
    ASSERT_TRUE(boot);
    boot->setCurrentIndex(1);
    emit boot->activated(1);
    EXPECT_EQ(form.draft().options.snapshots, EmulatorHostOptions::Snapshots::loadOnly);
    boot->setCurrentIndex(0);
    emit boot->activated(0);

    // A shortcut clicks its button a moment later, as a press would.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(test::settleUntil([&] { return !form.showsHardware(); }));
    EXPECT_TRUE(scene.fleet.showsCreate.get()) << "Escape on the hardware page cancelled the form";
    EXPECT_EQ(form.draft().options.audio, false);
    EXPECT_FALSE(form.draft().options.snapshots);

    QTest::mouseClick(form.hardwareButton(), Qt::LeftButton);
    lowRAM->click();
    QTest::mouseClick(button(form, QStringLiteral("Restore Defaults")), Qt::LeftButton);
    EXPECT_EQ(form.draft().options, EmulatorHostOptions{});
    EXPECT_TRUE(lowRAM->isChecked());
    EXPECT_FALSE(audio->isChecked());
}

} // namespace newDeviceFormTests
} // namespace obrisk
