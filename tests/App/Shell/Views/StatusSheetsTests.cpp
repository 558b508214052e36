#include "App/Shell/Views/StatusSheets.h"

#include "QtTestApp.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using test::qtApplication;
using test::settle;

// Lets the panels closed meanwhile go, as the event loop does between two events.
void dropClosed() {
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A stage window with its root view, the three flags, and contents that remember their dismissal.
struct StatusSheetsFixture : ::testing::Test {
    std::unique_ptr<QWidget> stage;
    QWidget* root = nullptr;
    Observable<bool> showsReport{false};
    Observable<bool> showsInfo{false};
    Observable<bool> showsPairing{false};
    std::shared_ptr<DeviceDialogDismissal> reportDismissal;
    StatusSheets* sheets = nullptr;

    void SetUp() override {
        qtApplication();
        stage = std::make_unique<QWidget>();
        stage->setGeometry(100, 100, 800, 600);
        root = new QWidget(stage.get());
        stage->show();
        StatusSheets::Dialogs dialogs;
        dialogs.report = {&showsReport, [this](std::shared_ptr<DeviceDialogDismissal> dismissal) -> QWidget* {
                              reportDismissal = dismissal;
                              auto* content = new QLabel(QStringLiteral("report"));
                              content->setFixedSize(500, 300);
                              return content;
                          }};
        dialogs.info = {&showsInfo, [](auto) -> QWidget* { return new QLabel(QStringLiteral("info")); }};
        dialogs.pairing = {&showsPairing,
                           [](auto) -> QWidget* { return new QLabel(QStringLiteral("pairing")); }};
        sheets = new StatusSheets(std::move(dialogs), root);
        settle();
    }
};

TEST_F(StatusSheetsFixture, FlagOpensTitledPanelOverTheStageAndDismissalClearsIt) {
    EXPECT_EQ(sheets->size(), QSize(0, 0));
    EXPECT_EQ(sheets->report()->panel(), nullptr);
    showsReport.set(true);
    settle();
    QWidget* panel = sheets->report()->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isWindow());
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Send Feedback"));
    EXPECT_EQ(panel->parentWidget(), stage.get());
    EXPECT_EQ(panel->size(), QSize(500, 300)); // the content's fitting size
    QPointF offset = QRectF(panel->geometry()).center() - QRectF(stage->geometry()).center();
    EXPECT_LE(offset.manhattanLength(), 1.0); // centred on the stage window

    QPointer<QWidget> firstContent = sheets->report()->content();
    (*reportDismissal)();
    dropClosed();
    EXPECT_FALSE(showsReport.get());
    EXPECT_EQ(sheets->report()->panel(), nullptr);
    EXPECT_TRUE(firstContent.isNull()); // the sheet's state goes with it

    // A later showing builds fresh content in a new panel.
    showsReport.set(true);
    settle();
    ASSERT_NE(sheets->report()->content(), nullptr);
    EXPECT_NE(sheets->report()->content(), firstContent.data());
}

TEST_F(StatusSheetsFixture, ClosingThePanelOrClearingTheFlagEndsTheDialog) {
    showsInfo.set(true);
    settle();
    ASSERT_NE(sheets->info()->panel(), nullptr);
    EXPECT_EQ(sheets->info()->panel()->windowTitle(), QStringLiteral("Device Info"));
    sheets->info()->panel()->close(); // the panel's close button
    settle();
    EXPECT_FALSE(showsInfo.get());
    EXPECT_EQ(sheets->info()->panel(), nullptr);

    showsReport.set(true);
    settle();
    auto oldDismissal = reportDismissal;
    QPointer<QWidget> content = sheets->report()->content();
    showsReport.set(false); // from elsewhere
    dropClosed();
    EXPECT_EQ(sheets->report()->panel(), nullptr);
    EXPECT_TRUE(content.isNull());
    // A content that outlived its panel closes nothing later.
    showsReport.set(true);
    settle();
    (*oldDismissal)();
    EXPECT_TRUE(showsReport.get());
    EXPECT_NE(sheets->report()->panel(), nullptr);
}

TEST_F(StatusSheetsFixture, DialogsAreIndependentAndGoWithTheStagesRootView) {
    showsReport.set(true);
    showsPairing.set(true);
    settle();
    QWidget* report = sheets->report()->panel();
    QWidget* pairing = sheets->pairing()->panel();
    ASSERT_NE(report, nullptr);
    ASSERT_NE(pairing, nullptr);
    EXPECT_NE(report, pairing);
    EXPECT_EQ(pairing->windowTitle(), QStringLiteral("Pair over Wi-Fi"));
    EXPECT_EQ(pairing->parentWidget(), stage.get());
    EXPECT_TRUE(report->isVisible());
    EXPECT_TRUE(pairing->isVisible());

    // Going away with the stage's root view closes every panel.
    QPointer<QWidget> stillThere = pairing;
    delete root;
    dropClosed();
    EXPECT_TRUE(stillThere.isNull() || !stillThere->isVisible());
}

TEST(StatusSheets, DialogWithoutContentIsNotOffered) {
    qtApplication();
    QWidget root;
    Observable<bool> shown{false};
    StatusSheets::Dialogs dialogs;
    dialogs.info = {&shown, {}};
    StatusSheets sheets(std::move(dialogs), &root);
    EXPECT_EQ(sheets.report(), nullptr);
    EXPECT_EQ(sheets.info(), nullptr);
    shown.set(true);
    EXPECT_EQ(shown.observerCount(), 0u);
}

} // namespace
} // namespace obrisk
