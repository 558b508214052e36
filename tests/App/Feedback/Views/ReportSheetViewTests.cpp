#include "App/Feedback/Views/ReportSheetView.h"

#include "App/Feedback/FakeFeedbackHost.h"
#include "App/Feedback/RunCommand.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/QtMainExecutor.h"
#include "QtTestApp.h"
#include "Runtime/Paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <fstream>

namespace obrisk {
namespace {

namespace fs = std::filesystem;
using test::qtApplication;
using test::settle;

using SheetHost = testsupport::FakeFeedbackHost;

// Waits, with a generous bound, for the sheet's off-thread work to come back to the main loop.
bool settleUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 30'000) {
            return false;
        }
        settle(5);
    }
    return true;
}

// A stage window to picture, a sheet made as the dialog makes it, and the switches of its sources.
struct ReportSheetViewFixture : ::testing::Test {
    QtMainExecutor main;
    PrivateFolder folder{"sheet-view"};
    std::shared_ptr<SheetHost> host = std::make_shared<SheetHost>();
    std::unique_ptr<QWidget> stage;
    std::size_t problems = 1;
    Observable<bool> phone{false};
    std::shared_ptr<DeviceDialogDismissal> dismissal = std::make_shared<DeviceDialogDismissal>();
    int dismissed = 0;
    std::optional<fs::path> chosen;
    std::function<void(std::optional<fs::path>)> heldPanel;
    bool holdPanel = false;
    std::vector<std::string> proposed;
    std::vector<fs::path> shown;
    std::unique_ptr<QWidget> view;

    void SetUp() override {
        qtApplication();
        fs::create_directory(folder.path() / "crashes");
        stage = std::make_unique<QWidget>();
        stage->setObjectName(QStringLiteral("Stage"));
        stage->resize(320, 200);
        stage->setAutoFillBackground(true);
        QPalette colours = stage->palette();
        colours.setColor(QPalette::Window, QColor(40, 120, 200));
        stage->setPalette(colours);
        stage->show();
        dismissal->action = [this] { ++dismissed; };
    }

    ReportSheetView* makeView() {
        ReportSheetView::Parts parts;
        parts.main = &main;
        parts.host = host;
        parts.watchLivePhone = [this](std::function<void(bool)> changed) {
            return phone.observe([changed](const bool& live) { changed(live); });
        };
        QWidget* target = stage.get();
        parts.isStage = [target](const QWidget* window) { return window == target; };
        parts.sources = [this] {
            ReportSources sources;
            sources.crashFolder = folder.path() / "crashes";
            sources.processName = "ObriskDevices";
            sources.now = [] { return std::chrono::system_clock::now(); };
            sources.recentLogs = [](FeedbackTime) { return std::string("opened the stage for Ann Lee\n"); };
            sources.problemCount = [this] { return problems; };
            return sources;
        };
        parts.adjust = [this](QtReportSheetPlatform& platform) {
            platform.choose = [this](const std::string& name,
                                     std::function<void(std::optional<fs::path>)> done) {
                proposed.push_back(name);
                if (holdPanel) {
                    heldPanel = std::move(done);
                } else {
                    done(chosen);
                }
            };
            platform.showFile = [this](const fs::path& file) { shown.push_back(file); };
        };
        view.reset(ReportSheetView::content(parts)(dismissal));
        view->show();
        settle();
        return static_cast<ReportSheetView*>(view.get());
    }

    void press(QWidget* target, int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        settle();
    }
};

// Keeps a picture of the sheet once its fades have ended, for a person to look at.
void keepPicture(QWidget& sheet, const QString& name) {
    settle(500);
    test::screenshot(sheet, name);
}

QString lineText(ReportSheetView* sheet, std::size_t index) {
    return sheet->contentsLines().at(index)->text();
}

TEST_F(ReportSheetViewFixture, FreshSheetShowsItsTextsCountsAndButtons) {
    for (int index = 0; index < 7; ++index) {
        std::ofstream(folder.path() / "crashes" / ("ObriskDevices-" + std::to_string(index) + ".crash"))
            << "crash";
    }
    ReportSheetView* sheet = makeView();
    EXPECT_EQ(sheet->width(), 500);
    EXPECT_TRUE(sheet->noteEditor()->toPlainText().isEmpty());
    EXPECT_EQ(sheet->noteEditor()->placeholderText(),
              QStringLiteral("The steps, and what you expected instead"));
    EXPECT_FALSE(sheet->screenshotBox()->isChecked());
    EXPECT_FALSE(sheet->previewRow()->isVisible());
    EXPECT_FALSE(sheet->phoneNote()->isVisible());
    EXPECT_FALSE(sheet->message()->isVisible());
    EXPECT_EQ(lineText(sheet, 2), QStringLiteral("1 recent problem"));
    ASSERT_TRUE(settleUntil([&] { return sheet->sheet()->crashCount.get() == 5; }));
    EXPECT_EQ(lineText(sheet, 5), QStringLiteral("5 crash reports from the last 7 days"));
    EXPECT_EQ(sheet->saveButton()->text(), QStringLiteral("Save Report\u2026"));
    EXPECT_EQ(sheet->saveButton()->kind(), PaneButton::Kind::primary);
    EXPECT_EQ(sheet->cancelButton()->kind(), PaneButton::Kind::plain);
    EXPECT_EQ(sheet->copyButton()->kind(), PaneButton::Kind::secondary);

    // The problem count is read at each rebuild, not watched.
    problems = 2;
    sheet->noteEditor()->setPlainText(QStringLiteral("   "));
    sheet->screenshotBox()->click(); // any change rebuilds
    settle();
    EXPECT_EQ(lineText(sheet, 2), QStringLiteral("2 recent problems"));
    EXPECT_EQ(sheet->sheet()->note.get(), "   "); // spaces are text: handed on as typed
    ASSERT_TRUE(settleUntil([&] { return sheet->preview()->isVisible(); }));
    keepPicture(*sheet, QStringLiteral("ReportSheet"));
}

TEST_F(ReportSheetViewFixture, TickingPicturesTheStageWindowAndUntickingDropsIt) {
    ReportSheetView* sheet = makeView();
    sheet->screenshotBox()->click();
    // The picture comes back through the main loop; until then the spinner stands in and Return
    // does not save.
    EXPECT_TRUE(sheet->previewRow()->isVisibleTo(sheet));
    ASSERT_TRUE(settleUntil([&] { return sheet->preview()->isVisible(); }));
    EXPECT_FALSE(sheet->spinner()->isVisible());
    auto png = sheet->sheet()->screenshot.get();
    ASSERT_TRUE(png);
    QImage picture =
        QImage::fromData(reinterpret_cast<const uchar*>(png->data()), static_cast<int>(png->size()));
    EXPECT_EQ(picture.size(), QSize(320, 200));
    EXPECT_EQ(picture.pixelColor(160, 100), QColor(40, 120, 200));
    // Scaled to fit 160 by 110.
    EXPECT_EQ(sheet->preview()->pixmap().deviceIndependentSize().toSize(), QSize(160, 100));

    sheet->screenshotBox()->click();
    settle();
    EXPECT_FALSE(sheet->previewRow()->isVisible());
    EXPECT_FALSE(sheet->sheet()->screenshot.get());
}

TEST_F(ReportSheetViewFixture, NoStageWindowUnticksTheBoxAndSaysSo) {
    stage->hide();
    ReportSheetView* sheet = makeView();
    sheet->screenshotBox()->click();
    ASSERT_TRUE(settleUntil([&] { return sheet->message()->isVisible(); }));
    EXPECT_EQ(sheet->message()->text(),
              QStringLiteral("Couldn't take a screenshot of the window. You can still save the report."));
    EXPECT_FALSE(sheet->screenshotBox()->isChecked());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
}

TEST_F(ReportSheetViewFixture, PhoneGoingLiveUnticksDisablesAndExplains) {
    ReportSheetView* sheet = makeView();
    sheet->screenshotBox()->click();
    ASSERT_TRUE(settleUntil([&] { return sheet->preview()->isVisible(); }));
    phone.set(true);
    settle();
    EXPECT_FALSE(sheet->screenshotBox()->isChecked());
    EXPECT_FALSE(sheet->screenshotBox()->isEnabled());
    EXPECT_TRUE(sheet->phoneNote()->isVisible());
    EXPECT_FALSE(sheet->previewRow()->isVisible());
    EXPECT_FALSE(sheet->sheet()->screenshot.get());
    keepPicture(*sheet, QStringLiteral("ReportSheetPhoneLive"));

    phone.set(false); // going offline does not tick it again
    settle();
    EXPECT_FALSE(sheet->screenshotBox()->isChecked());
    EXPECT_TRUE(sheet->screenshotBox()->isEnabled());
    EXPECT_FALSE(sheet->phoneNote()->isVisible());
}

TEST_F(ReportSheetViewFixture, KeysFollowTheButtonsEnabledStates) {
    holdPanel = true;
    ReportSheetView* sheet = makeView();
    sheet->screenshotBox()->click();
    ASSERT_TRUE(sheet->sheet()->capturing.get());
    press(sheet, Qt::Key_Return); // a capture runs: no save
    EXPECT_TRUE(proposed.empty());
    ASSERT_TRUE(settleUntil([&] { return !sheet->sheet()->capturing.get(); }));

    // Return in the description is a new line, not a save.
    sheet->noteEditor()->setFocus();
    press(sheet->noteEditor(), Qt::Key_Return);
    EXPECT_TRUE(proposed.empty());

    press(sheet, Qt::Key_Return);
    ASSERT_EQ(proposed.size(), 1u);
    EXPECT_EQ(sheet->saveButton()->text(), QStringLiteral("Saving\u2026"));
    EXPECT_TRUE(sheet->saveButton()->loading());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());
    EXPECT_FALSE(sheet->noteEditor()->isEnabled());
    EXPECT_FALSE(sheet->screenshotBox()->isEnabled());
    EXPECT_TRUE(sheet->copyButton()->isEnabled());
    keepPicture(*sheet, QStringLiteral("ReportSheetSaving"));
    press(sheet, Qt::Key_Escape); // Cancel is off while saving
    EXPECT_EQ(dismissed, 0);

    std::exchange(heldPanel, nullptr)(std::nullopt); // the person cancels the save panel
    settle();
    EXPECT_FALSE(sheet->saveButton()->loading());
    EXPECT_FALSE(sheet->message()->isVisible());
    press(sheet, Qt::Key_Escape);
    EXPECT_EQ(dismissed, 1);
}

TEST_F(ReportSheetViewFixture, SavingWritesTheArchiveShowsItAndSaysNothingWasSent) {
    chosen = folder.path() / "Report.zip";
    ReportSheetView* sheet = makeView();
    sheet->noteEditor()->setPlainText(QStringLiteral("The stage froze for Ann Lee"));
    sheet->screenshotBox()->click();
    ASSERT_TRUE(settleUntil([&] { return sheet->preview()->isVisible(); }));
    sheet->saveButton()->click();
    ASSERT_TRUE(settleUntil([&] { return sheet->message()->isVisible(); }));
    EXPECT_EQ(sheet->message()->text(), QStringLiteral("Saved Report.zip. Nothing was sent."));
    ASSERT_EQ(proposed.size(), 1u);
    EXPECT_TRUE(proposed[0].starts_with("Obrisk Devices report ")) << proposed[0];
    EXPECT_TRUE(proposed[0].ends_with(".zip"));
    EXPECT_EQ(shown, std::vector<fs::path>{*chosen});
    std::string listing = testsupport::runCommand("unzip -l '" + chosen->string() + "'");
    EXPECT_NE(listing.find("screenshot.png"), std::string::npos) << listing;
    EXPECT_NE(listing.find("note.txt"), std::string::npos) << listing;
    std::string note = testsupport::runCommand("unzip -p '" + chosen->string() + "' '*note.txt'");
    EXPECT_EQ(note.find("Ann Lee"), std::string::npos) << note;
    keepPicture(*sheet, QStringLiteral("ReportSheetSaved"));

    // Copy Diagnostics puts the host's text on the clipboard and changes nothing on the sheet.
    sheet->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("App version: 0.1.0 alpha"));
    EXPECT_EQ(sheet->message()->text(), QStringLiteral("Saved Report.zip. Nothing was sent."));
}

} // namespace
} // namespace obrisk
