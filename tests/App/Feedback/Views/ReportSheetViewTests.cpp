#include "App/Feedback/Views/ReportSheetView.h"

#include "App/Feedback/FakeFeedbackHost.h"
#include "App/Feedback/RunCommand.h"
#include "App/Kit/MotionFixture.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/QtMainExecutor.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/TopEdgeSlide.h"
#include "App/Kit/WidgetMotion.h"
#include "QtTestApp.h"
#include "Runtime/Paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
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
// Waits, with a generous bound, for the sheet's off-thread work to come back to the main loop.
using test::settleUntil;

using SheetHost = testsupport::FakeFeedbackHost;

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

// Keeps a picture of the sheet once its layout has settled, for a person to look at.
void keepPicture(QWidget& sheet, const QString& name) {
    test::settleLayouts();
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
    // The placeholder, where typed text starts too: 9 points in from the box's edge, 4 down.
    QPlainTextEdit* editor = sheet->noteEditor();
    EXPECT_EQ(editor->viewport()->mapTo(editor, editor->cursorRect().topLeft()), QPoint(9, 4));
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

// A part that comes or goes opens or closes its room on the sheet's spring, so the sheet grows and
// what stands below moves rather than jumps: the preview row comes down from its top edge as it
// fades in, the phone note and the message fade where they stand, and under reduced motion nothing
// slides. A part that goes fades out before it gives its room back.
TEST_F(ReportSheetViewFixture, PartsComeAndGoOnTheSheetsSpringWhileTheRowsBelowMakeWay) {
    test::MotionFixture f;
    ReportSheetView* sheet = makeView();
    std::vector<TopEdgeSlide*> parts{sheet->phoneSlide(), sheet->previewSlide(), sheet->messageSlide()};
    for (TopEdgeSlide* part : parts) {
        part->motion().value().setClock(f.clock());
    }
    QWidget* contents = sheet->findChild<QWidget*>(QStringLiteral("ReportContents"));
    ASSERT_NE(contents, nullptr);
    const int closedHeight = sheet->height();
    const int closedContents = contents->y();

    struct Seen {
        int sheetHeight, contentsY, room, full, bodyY;
        double opacity;
    };
    auto look = [&](TopEdgeSlide* part) {
        settle();
        return Seen{sheet->height(),        contents->y(),     part->height(),
                    part->body()->height(), part->body()->y(), part->motion().look().opacity};
    };
    auto stepTo = [&](TopEdgeSlide* part, double seconds) {
        f.now += seconds;
        part->motion().value().step();
        return look(part);
    };

    // The preview row, with the picture of the stage.
    sheet->screenshotBox()->click();
    ASSERT_TRUE(settleUntil([&] { return sheet->preview()->isVisibleTo(sheet); }));
    Seen coming = stepTo(sheet->previewSlide(), 0.08);
    EXPECT_GT(coming.opacity, 0);
    EXPECT_LT(coming.opacity, 1);
    EXPECT_GT(coming.room, 0);
    EXPECT_LT(coming.room, coming.full) << "its room is still opening";
    EXPECT_LT(coming.bodyY, 0) << "it comes down from its top edge";
    EXPECT_GT(coming.sheetHeight, closedHeight);
    EXPECT_GT(coming.contentsY, closedContents) << "the list below makes way as it opens";
    keepPicture(*sheet, QStringLiteral("ReportSheetPreviewComing"));
    Seen open = stepTo(sheet->previewSlide(), 2);
    EXPECT_EQ(open.room, open.full);
    EXPECT_EQ(open.bodyY, 0);
    EXPECT_GT(open.sheetHeight, coming.sheetHeight);
    EXPECT_EQ(open.contentsY - closedContents, open.sheetHeight - closedHeight);

    sheet->screenshotBox()->click(); // unticked: it fades out while its room closes
    Seen going = stepTo(sheet->previewSlide(), 0.08);
    EXPECT_TRUE(sheet->previewRow()->isVisible());
    EXPECT_LT(going.opacity, 1);
    EXPECT_LT(going.room, open.room);
    EXPECT_GT(going.sheetHeight, closedHeight);
    EXPECT_LT(going.sheetHeight, open.sheetHeight);
    Seen gone = stepTo(sheet->previewSlide(), 2);
    EXPECT_FALSE(sheet->previewRow()->isVisible());
    EXPECT_EQ(gone.sheetHeight, closedHeight);
    EXPECT_EQ(gone.contentsY, closedContents);

    // The phone note fades where it stands.
    phone.set(true);
    Seen note = stepTo(sheet->phoneSlide(), 0.08);
    EXPECT_LT(note.room, note.full);
    EXPECT_EQ(note.bodyY, 0) << "it does not slide";
    EXPECT_GT(note.opacity, 0);
    EXPECT_LT(note.opacity, 1);
    EXPECT_GT(note.contentsY, closedContents);
    stepTo(sheet->phoneSlide(), 2);
    phone.set(false);
    stepTo(sheet->phoneSlide(), 0.08);
    EXPECT_TRUE(sheet->phoneNote()->isVisible()) << "it fades out rather than vanishing";
    stepTo(sheet->phoneSlide(), 2);
    EXPECT_FALSE(sheet->phoneNote()->isVisible());

    // Under reduced motion the preview only fades, linearly in 0.12 s, while its room still opens.
    ReducedMotion::force(true);
    sheet->screenshotBox()->click();
    ASSERT_TRUE(settleUntil([&] { return sheet->preview()->isVisibleTo(sheet); }));
    Seen reduced = stepTo(sheet->previewSlide(), 0.06);
    EXPECT_EQ(reduced.bodyY, 0);
    EXPECT_NEAR(reduced.opacity, 0.5, 0.05);
    stepTo(sheet->previewSlide(), 2);
    ReducedMotion::force(false);

    // The message fades in where it stands.
    stage->hide();
    sheet->screenshotBox()->click(); // off
    stepTo(sheet->previewSlide(), 2);
    sheet->screenshotBox()->click(); // on again: no window to take now
    ASSERT_TRUE(settleUntil([&] { return sheet->message()->isVisibleTo(sheet); }));
    Seen message = stepTo(sheet->messageSlide(), 0.08);
    EXPECT_EQ(message.bodyY, 0);
    EXPECT_LT(message.room, message.full);
    EXPECT_GT(message.opacity, 0);
    EXPECT_LT(message.opacity, 1);
    stepTo(sheet->messageSlide(), 2);
    stepTo(sheet->previewSlide(), 2);
    keepPicture(*sheet, QStringLiteral("ReportSheetMessage"));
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
