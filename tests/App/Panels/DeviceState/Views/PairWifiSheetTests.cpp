#include "App/Kit/ReducedMotion.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/DeviceState/Views/PairWifiSheet.h"

#include "App/Kit/DeviceDialog.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Panels/DeviceState/Views/PaneLineField.h"
#include "App/Panels/DeviceState/Views/SubmitField.h"
#include "DeviceManagement/PhoneLinks.h"
#include "QtTestApp.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace obrisk {
namespace {

QStringList texts(QWidget& sheet) {
    QStringList out;
    for (QLabel* label : sheet.findChildren<QLabel*>()) {
        if (!label->isHidden()) {
            out << label->text();
        }
    }
    return out;
}

// The sheet over the real phone links, whose bridge answers from a script.
struct SheetScene {
    boost::asio::io_context main;
    AdbRoutes routes;
    std::string answer = "Failed: Wrong password or connection was dropped.";
    std::vector<std::vector<std::string>> ran;
    PhoneLinks links{AdbCommands::over([this](std::vector<std::string> arguments,
                                              Clock::Duration) -> boost::asio::awaitable<std::string> {
                         ran.push_back(arguments);
                         co_return answer;
                     }),
                     routes};
    int paired = 0;
    int closed = 0;
    std::shared_ptr<DeviceDialogDismissal> dialog = std::make_shared<DeviceDialogDismissal>();

    SheetScene() {
        test::qtApplication();
        dialog->action = [this] { ++closed; };
    }

    PairWifiSheet::Options android() {
        PairWifiSheet::Options options;
        options.showsAndroid = true;
        options.onPaired = [this] { ++paired; };
        options.pair = [this](std::string address, std::string code) {
            return links.pair(std::move(address), std::move(code));
        };
        return options;
    }
    void answerAll() {
        main.restart();
        main.run();
    }
};

TEST(PairWifiSheetTests, WithoutTheAndroidFormItOnlyExplainsHowAnIPhonePairs) {
    SheetScene scene;
    PairWifiSheet::Options options;
    int backs = 0;
    options.onBack = [&] { ++backs; };
    PairWifiSheet sheet(scene.main.get_executor(), std::move(options), nullptr);
    EXPECT_EQ(sheet.heading()->text(), QStringLiteral("Pair over Wi-Fi"));
    EXPECT_TRUE(
        texts(sheet).contains(QStringLiteral("Plug in your iPhone or iPad once to pair. Unlock it and tap "
                                             "Trust if asked. After that it connects over Wi-Fi.")));
    EXPECT_EQ(sheet.pairButton(), nullptr);
    EXPECT_EQ(sheet.address(), nullptr);
    ASSERT_TRUE(sheet.backButton());
    QTest::mouseClick(sheet.backButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
    QTest::mouseClick(sheet.closeButton(), Qt::LeftButton); // outside a dialog: nothing to close
    EXPECT_EQ(sheet.width(), PairWifiSheet::sheetWidth);
}

TEST(PairWifiSheetTests, TheAndroidFormPairsThroughTheBridgeAndShowsHowItWent) {
    SheetScene scene;
    PairWifiSheet sheet(scene.main.get_executor(), scene.android(), scene.dialog);
    sheet.show();
    EXPECT_EQ(sheet.heading()->text(), QStringLiteral("Pair over Wi-Fi")) << "no iPhone guides above it";
    EXPECT_EQ(sheet.backButton(), nullptr);
    EXPECT_EQ(sheet.address()->accessibleName(), QStringLiteral("Wireless pairing address"));
    EXPECT_FALSE(sheet.pairButton()->isEnabled());
    QTest::keyClicks(sheet.address(), QStringLiteral(" 192.168.1.7:37099 "));
    EXPECT_FALSE(sheet.pairButton()->isEnabled()) << "the code is still empty";
    QTest::keyClicks(sheet.code(), QStringLiteral("000000"));
    ASSERT_TRUE(sheet.pairButton()->isEnabled());

    QTest::keyClick(sheet.code(), Qt::Key_Return);
    EXPECT_TRUE(sheet.pairButton()->loading());
    EXPECT_FALSE(sheet.pairButton()->isEnabled());
    // The result fades in (a test's motion otherwise jumps to its end).
    MotionValue::setInstant(false);
    ReducedMotion::force(false);
    sheet.messageMotion()->value().setClock([] { return 0.0; }); // held at its start
    scene.answerAll();
    EXPECT_TRUE(sheet.messageMotion()->isMoving()) << "the message came at once";
    sheet.messageMotion()->value().finish();
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
    ASSERT_EQ(scene.ran.size(), 1u);
    EXPECT_EQ(scene.ran[0], (std::vector<std::string>{"pair", "192.168.1.7:37099", "000000"}));
    EXPECT_FALSE(sheet.pairButton()->loading());
    EXPECT_EQ(sheet.message()->text(), QStringLiteral("Failed: Wrong password or connection was dropped."));
    EXPECT_FALSE(sheet.message()->isHidden());
    EXPECT_EQ(sheet.message()->palette().color(QPalette::WindowText), ShellStyle::red());
    EXPECT_EQ(scene.paired, 0);
    test::screenshot(sheet, QStringLiteral("pair-wifi-failed"));

    scene.answer = "Successfully paired to 192.168.1.7:37099 [guid=adb-R5-x]";
    QTest::mouseClick(sheet.pairButton(), Qt::LeftButton);
    scene.answerAll();
    EXPECT_EQ(scene.paired, 1);
    EXPECT_NE(sheet.message()->palette().color(QPalette::WindowText), ShellStyle::red());
    EXPECT_TRUE(sheet.message()->text().startsWith(QStringLiteral("Successfully paired")));
    EXPECT_EQ(scene.closed, 0) << "the sheet never closes itself";
    QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
    EXPECT_EQ(scene.closed, 1);
}

TEST(PairWifiSheetTests, UnderIPhoneGuidesTheFormIsTitledForAndroid) {
    SheetScene scene;
    PairWifiSheet::Options options = scene.android();
    options.iphones.push_back(new QLabel(QStringLiteral("Ana's iPhone")));
    PairWifiSheet sheet(scene.main.get_executor(), std::move(options), nullptr);
    EXPECT_EQ(sheet.heading()->text(), QStringLiteral("Android phones"));
    EXPECT_TRUE(texts(sheet).contains(QStringLiteral("Ana's iPhone")));
}

// Guides given again while the sheet shows: the heading, the divider and the trust text follow
// whether any guide is left, and the form keeps what was typed.
TEST(PairWifiSheetTests, GuidesGivenAgainChangeOnlyWhatDependsOnThem) {
    SheetScene scene;
    PairWifiSheet::Options options = scene.android();
    options.iphones.push_back(new QLabel(QStringLiteral("Ana's iPhone")));
    PairWifiSheet form(scene.main.get_executor(), std::move(options), nullptr);
    QTest::keyClicks(form.address(), QStringLiteral("192.168.1.7:37099"));
    form.setGuides({});
    EXPECT_EQ(form.heading()->text(), QStringLiteral("Pair over Wi-Fi"));
    EXPECT_FALSE(texts(form).contains(QStringLiteral("Ana's iPhone")));
    EXPECT_EQ(form.address()->text(), QStringLiteral("192.168.1.7:37099"));
    auto* ben = new QLabel(QStringLiteral("Ben's iPhone"));
    form.setGuides({ben});
    EXPECT_EQ(form.heading()->text(), QStringLiteral("Android phones"));
    form.setGuides({ben});
    EXPECT_EQ(form.guides(), std::vector<QWidget*>{ben}) << "a guide given again stays";

    const QString trust =
        QStringLiteral("Plug in your iPhone or iPad once to pair. Unlock it and tap Trust if "
                       "asked. After that it connects over Wi-Fi.");
    PairWifiSheet::Options plain;
    plain.iphones.push_back(new QLabel(QStringLiteral("Ana's iPhone")));
    PairWifiSheet iPhones(scene.main.get_executor(), std::move(plain), nullptr);
    EXPECT_FALSE(texts(iPhones).contains(trust)) << "a guide says it all";
    iPhones.setGuides({});
    EXPECT_TRUE(texts(iPhones).contains(trust));
    EXPECT_TRUE(texts(iPhones).contains(QStringLiteral("Pair over Wi-Fi")));
}

TEST(SubmitFieldTests, AnEditReachesTheOwnerOnlyOnReturn) {
    test::qtApplication();
    std::vector<std::string> submitted;
    SubmitField field({.placeholder = QStringLiteral("Time zone")},
                      [&](std::string text) { submitted.push_back(std::move(text)); });
    auto* editor = static_cast<QLineEdit*>(field.editor());
    field.setValue("Europe/Oslo");
    EXPECT_EQ(field.text(), QStringLiteral("Europe/Oslo"));
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("  Asia/Tokyo  "));
    EXPECT_TRUE(submitted.empty());
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(submitted, std::vector<std::string>{"Asia/Tokyo"});
    field.setValue("Europe/Oslo");
    EXPECT_EQ(field.text(), QStringLiteral("  Asia/Tokyo  ")) << "the owner kept its value: the edit stays";
    field.setValue("Asia/Tokyo");
    EXPECT_EQ(field.text(), QStringLiteral("Asia/Tokyo"));
}

} // namespace
} // namespace obrisk
