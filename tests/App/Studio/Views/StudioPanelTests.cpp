#include "../../Panes/Views/CompactPaneStage.h"
#include "../RecordedClip.h"
#include "../RecordingFixture.h"
#include "App/Kit/ColumnMotion.h"
#include "App/Kit/CountLabel.h"
#include "App/Kit/ElidedLabel.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/TopEdgeSlide.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneCardView.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSegments.h"
#include "App/Studio/CaptureThumbnail.h"
#include "App/Studio/FrameStyleChoices.h"
#include "App/Studio/TrimBarGeometry.h"
#include "App/Studio/Views/AccessPane.h"
#include "App/Studio/Views/AuditFindingRow.h"
#include "App/Studio/Views/CapturePane.h"
#include "App/Studio/Views/CaptureThumbnailPanel.h"
#include "App/Studio/Views/ColorRows.h"
#include "App/Studio/Views/DesignDropZone.h"
#include "App/Studio/Views/DesignPane.h"
#include "App/Studio/Views/EditorMedia.h"
#include "App/Studio/Views/EditorWindow.h"
#include "App/Studio/Views/FrameStyleControls.h"
#include "App/Studio/Views/MovieClipPlayer.h"
#include "App/Studio/Views/StillFramer.h"
#include "App/Studio/Views/StudioPanel.h"
#include "App/Studio/Views/StudioPictures.h"
#include "MovieProbe.h"
#include "QtTestApp.h"
#include "Runtime/MainExecutor.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace obrisk {
namespace studioPanelTests {

using namespace std::chrono_literals;

// A blue 390 × 844 phone screen with a white bar across its top.
RasterImage phoneScreen() {
    QImage screen(390, 844, QImage::Format_RGB32);
    screen.fill(QColor(40, 120, 220));
    for (int y = 80; y < 140; ++y) {
        for (int x = 20; x < 370; ++x) {
            screen.setPixel(x, y, qRgb(250, 250, 250));
        }
    }
    return rasterOf(screen);
}

// Points a user folder variable somewhere else for one test.
class FolderVariable {
public:
    FolderVariable(const char* name, const std::filesystem::path& folder) : name_(name) {
        if (const char* was = std::getenv(name)) {
            was_ = was;
        }
        ::setenv(name, folder.c_str(), 1);
    }
    ~FolderVariable() {
        if (was_) {
            ::setenv(name_, was_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    FolderVariable(const FolderVariable&) = delete;
    FolderVariable& operator=(const FolderVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> was_;
};

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder,
                                           const std::string& extension) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == extension) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Presses the left button at `fromX` on `widget`, drags to `toX` and lets go.
void drag(QWidget& widget, double fromX, double toX) {
    QPointF from(fromX, widget.height() / 2.0);
    QPointF to(toX, widget.height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, from, widget.mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
    QMouseEvent move(QEvent::MouseMove, to, widget.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, widget.mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &release);
}

// Brings every fade in `panel` to its clock's now, as their own frames do every 1/60 s.
void stepFades(QWidget& panel) {
    // A fade that ends lets go of its opacity effect at once, so each is found before any steps.
    std::vector<QPointer<WidgetMotion>> fades;
    for (QObject* child : panel.findChildren<QObject*>()) {
        if (auto* fade = dynamic_cast<WidgetMotion*>(child)) {
            fades.emplace_back(fade);
        }
    }
    for (const QPointer<WidgetMotion>& fade : fades) {
        if (fade) {
            fade->value().step();
        }
    }
}

class StudioPanelFixture : public ::testing::Test {
protected:
    LoopMainExecutor main;
    studio_test::ScratchFolder scratch;
    StudioModel studio{scratch.path() / "captures"};

    void SetUp() override {
        test::qtApplication();
        studio.setExecutor(main.executor());
        studio.setStillServices(
            {.isLive = [] { return true; },
             .still = []() -> boost::asio::awaitable<RasterImage> { co_return phoneScreen(); },
             .frame = StillFramer::frame,
             .png = StillFramer::png,
             .picturesFolder = [this] { return scratch.path(); },
             .showThumbnail = [](const RasterImage&, const std::filesystem::path&, std::string) {}});
    }

    // A saved capture of 25 frames, 40 ms apart, of a 390 × 844 phone screen: one second.
    CaptureProject recordedClip() {
        CaptureProject project = studio_test::recordedClip(scratch.path() / "capture");
        project.counts = {.received = 25, .written = 25, .dropped = 0, .duration = 0.96};
        project.save();
        return project;
    }

    // Editors on the real movie whose finished exports are noted in `exported` (extension and
    // detail) instead of showing the capture thumbnail.
    EditorWindow::ModelMaker notingModels(std::vector<std::string>& exported) {
        return [this, &exported](const CaptureProject& opened, PlayerSurface& surface) {
            auto player = std::make_shared<MovieClipPlayer>(opened.folder / "raw.mov");
            player->setShow([&surface](const QImage& picture) { surface.present(picture); });
            EditorServices services = editorMedia(
                scratch.path() / "Movies",
                [&exported](std::optional<RasterImage>, std::filesystem::path file, std::string detail) {
                    exported.push_back(file.extension().string() + " " + detail);
                });
            return EditorModel::open(opened, player, services, main.executor(), Clock::live());
        };
    }

    // Encoding a store video under the sanitizers on a busy machine takes a while.
    bool settleUntil(const std::function<bool()>& done, int limitMilliseconds = 60'000) {
        return test::settleUntil(
            [&] {
                main.poll();
                return done();
            },
            limitMilliseconds);
    }
};

TEST_F(StudioPanelFixture, ANewTabRisesIntoPlaceAndTheStatusLineComesUpFromTheBottom) {
    MotionValue::setInstant(false);
    double now = 100;
    StudioPanel panel(studio, nullptr);
    panel.setMotionClock([&] { return now; });
    panel.resize(320, 760);
    panel.show();
    test::settle();
    auto advance = [&](double seconds) {
        now += seconds;
        panel.contentMotion().value().step();
        panel.statusMotion().value().step();
        test::settle();
    };
    const int restingTop = panel.design()->mapTo(&panel, QPoint()).y();

    struct Case {
        bool reduced;
        StudioModel::Tab to;
        bool moves;
    };
    for (const Case& c :
         {Case{false, StudioModel::Tab::design, true}, Case{true, StudioModel::Tab::access, false},
          Case{false, StudioModel::Tab::capture, true}}) {
        ReducedMotion::force(c.reduced);
        studio.tab.set(c.to);
        advance(0.03);
        StageMotion::Look look = panel.contentMotion().look();
        test::screenshot(panel, QStringLiteral("studio-tab-to-%1%2")
                                    .arg(static_cast<int>(c.to))
                                    .arg(c.reduced ? "-reduced" : ""));
        EXPECT_GT(look.opacity, 0) << c.reduced;
        EXPECT_LT(look.opacity, 1) << c.reduced;
        if (c.moves) {
            EXPECT_GT(look.offset, 2) << "the content comes up from below";
            EXPECT_LE(look.offset, 6);
        } else {
            EXPECT_EQ(look.offset, 0) << "reduced motion only fades";
        }
        advance(1);
        EXPECT_EQ(panel.contentMotion().look(), StageMotion::Look{});
    }
    EXPECT_EQ(panel.design()->mapTo(&panel, QPoint()).y(), restingTop) << "back in its place";
    // The pictures of the tabs that went fade on the real clock, and are gone once faded.
    EXPECT_TRUE(test::settleUntil([&] {
        auto views = panel.findChildren<QWidget*>();
        return std::none_of(views.begin(), views.end(), [](QWidget* view) {
            return dynamic_cast<FadingPicture*>(view) != nullptr && view->isVisible();
        });
    }));

    ReducedMotion::force(false);
    studio.message.set("Saved 3 App Store sizes.");
    advance(0.03);
    EXPECT_TRUE(panel.statusLine()->isVisible());
    EXPECT_GT(panel.statusMotion().look().offset, 0) << "it rises from the bottom";
    EXPECT_LT(panel.statusMotion().look().opacity, 1);
    test::screenshot(panel, QStringLiteral("studio-status-rising"));
    advance(1);
    EXPECT_EQ(panel.statusMotion().look(), StageMotion::Look{});
    test::screenshot(panel, QStringLiteral("studio-status-shown"));
    studio.message.set("The still failed.");
    advance(0.03);
    EXPECT_EQ(panel.statusMotion().look(), StageMotion::Look{}) << "a new text replaces the old in place";
    studio.message.set(std::nullopt);
    advance(0.03);
    EXPECT_TRUE(panel.statusLine()->isVisible()) << "it goes with its exit motion";
    EXPECT_LT(panel.statusMotion().look().opacity, 1);
    advance(1);
    EXPECT_FALSE(panel.statusLine()->isVisible());

    // A framed still grows in from 0.94 as it fades in, and fades out where it stood.
    WidgetMotion& preview = panel.capture()->previewMotion();
    preview.value().setClock([&] { return now; });
    studio.framedStill.set(std::make_shared<const RasterImage>(phoneScreen()));
    now += 0.05;
    preview.value().step();
    EXPECT_TRUE(panel.capture()->preview()->isVisible());
    EXPECT_GT(preview.look().scale, 0.94);
    EXPECT_LT(preview.look().scale, 1);
    EXPECT_LT(preview.look().opacity, 1);
    now += 1;
    preview.value().step();
    EXPECT_EQ(preview.look(), StageMotion::Look{});
    studio.framedStill.set(nullptr);
    now += 0.05;
    preview.value().step();
    EXPECT_TRUE(panel.capture()->preview()->isVisible()) << "it fades before it goes";
    now += 1;
    preview.value().step();
    EXPECT_FALSE(panel.capture()->preview()->isVisible());

    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
}

TEST_F(StudioPanelFixture, TheRecordRowWarmsToRedAndCoolsBackOnTheQuickSpring) {
    MotionValue::setInstant(false);
    double now = 100;
    StudioPanel panel(studio, nullptr);
    panel.resize(320, 760);
    panel.show();
    test::settle();
    CapturePane& capture = *panel.capture();
    capture.recordMotion().setClock([&] { return now; });
    auto advance = [&](double seconds) {
        now += seconds;
        capture.recordMotion().step();
    };
    const QColor red = ShellStyle::red();
    EXPECT_FALSE(capture.recordButton()->tint()) << "Record in the button's own colour";

    studio.recorder().isRecording.set(true);
    EXPECT_EQ(capture.recordButton()->text(), "Stop");
    advance(0.05);
    ASSERT_TRUE(capture.recordButton()->tint());
    EXPECT_NE(*capture.recordButton()->tint(), red) << "on its way to red";
    EXPECT_GT(capture.recordMotion().value(), 0);
    EXPECT_LT(capture.recordMotion().value(), 1);
    test::screenshot(capture, QStringLiteral("studio-record-warming"));
    advance(1);
    EXPECT_EQ(capture.recordButton()->tint(), std::optional(red));

    studio.recorder().isRecording.set(false);
    advance(0.05);
    EXPECT_TRUE(capture.recordButton()->tint()) << "it cools back, not at once";
    advance(1);
    EXPECT_FALSE(capture.recordButton()->tint());
    MotionValue::setInstant(true);
}

// The person clicks Record and goes on using the phone: the keyboard stays with the phone, so a Space
// typed there does not press Stop.
TEST_F(StudioPanelFixture, ACaptureButtonClickedLeavesTheKeyboardWithThePhone) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* phone = new QWidget(&window);
    phone->setFocusPolicy(Qt::StrongFocus);
    phone->setMinimumSize(200, 400);
    row->addWidget(phone);
    auto* panel = new StudioPanel(studio, nullptr, &window);
    row->addWidget(panel);
    window.resize(560, 760);
    window.show();
    test::settle();
    phone->setFocus();
    CapturePane& capture = *panel->capture();
    for (PaneButton* button : {capture.recordButton(), capture.screenshotButton()}) {
        int pressed = 0;
        QMetaObject::Connection counting =
            QObject::connect(button, &QAbstractButton::clicked, [&pressed] { ++pressed; });
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        EXPECT_EQ(pressed, 1);
        EXPECT_EQ(window.focusWidget(), phone) << button->text().toStdString() << " took the keyboard";
        QTest::keyClick(window.focusWidget(), Qt::Key_Space);
        EXPECT_EQ(pressed, 1) << "the Space pressed " << button->text().toStdString();
        QObject::disconnect(counting);
    }
    test::settle();
}

TEST_F(StudioPanelFixture, ASwatchGrowsOnTheQuickSpringWhenChosenOrHovered) {
    MotionValue::setInstant(false);
    double now = 100;
    FrameStyleControls controls(StoreSize::Media::screenshot);
    controls.setStyle(FrameStyle{});
    controls.show();
    test::settle();
    BackdropSwatch& plain = *controls.swatches()[1];
    BackdropSwatch& chosen = *controls.swatches()[3];
    EXPECT_DOUBLE_EQ(chosen.scale(), 1.08) << "shown already chosen, at rest";
    for (BackdropSwatch* swatch : controls.swatches()) {
        swatch->scaleMotion().setClock([&] { return now; });
    }
    auto advance = [&](double seconds) {
        now += seconds;
        for (BackdropSwatch* swatch : controls.swatches()) {
            swatch->scaleMotion().step();
        }
    };
    QEnterEvent enter(QPointF(12, 12), QPointF(12, 12), QPointF(12, 12));
    QCoreApplication::sendEvent(&plain, &enter);
    QCoreApplication::sendEvent(&chosen, &enter);
    advance(0.05);
    EXPECT_GT(plain.scale(), 1);
    EXPECT_LT(plain.scale(), 1.04) << "on its way";
    EXPECT_DOUBLE_EQ(chosen.scale(), 1.08) << "the chosen one stays as it is under the pointer";
    advance(1);
    EXPECT_DOUBLE_EQ(plain.scale(), 1.04);

    FrameStyle white;
    white.backdrop = plain.backdrop();
    controls.setStyle(white);
    advance(0.05);
    EXPECT_GT(plain.scale(), 1.04);
    EXPECT_LT(chosen.scale(), 1.08) << "the one no longer chosen shrinks back";
    advance(1);
    EXPECT_DOUBLE_EQ(plain.scale(), 1.08);
    EXPECT_DOUBLE_EQ(chosen.scale(), 1.04) << "still under the pointer";
    MotionValue::setInstant(true);
}

TEST_F(StudioPanelFixture, CaptureTabTakesAStillAndOffersStoreSetsOnlyAfterIt) {
    StudioPanel panel(studio, nullptr);
    panel.resize(320, 760);
    panel.show();
    CapturePane& capture = *panel.capture();
    EXPECT_EQ(capture.recordButton()->text(), "Record");
    EXPECT_FALSE(capture.storeRow()->isVisible()) << "no store sets before the first still";
    EXPECT_FALSE(capture.editButton()->isVisible());
    EXPECT_EQ(CapturePane::recordTitle(true, false), "Stop");
    EXPECT_EQ(CapturePane::recordTitle(true, true), "Saving");
    EXPECT_EQ(capture.screenshotButton()->leadingSymbol(), "camera");
    // The record button reads its state in its symbol and its red, not in its title alone.
    struct Look {
        bool recording;
        const char* title;
        const char* symbol;
        bool red;
    };
    for (const Look& state :
         {Look{true, "Stop", "stop.fill", true}, Look{false, "Record", "record.circle", false}}) {
        studio.recorder().isRecording.set(state.recording);
        EXPECT_EQ(capture.recordButton()->text(), state.title);
        EXPECT_EQ(capture.recordButton()->leadingSymbol(), state.symbol);
        EXPECT_EQ(capture.recordButton()->tint() == std::optional(ShellStyle::red()), state.red)
            << state.title;
        if (state.recording) {
            test::screenshot(capture, QStringLiteral("studio-capture-recording"));
        }
    }

    capture.screenshotButton()->click();
    ASSERT_TRUE(settleUntil([&] { return !studio.isCapturing.get() && studio.framedStill.get(); }));
    EXPECT_TRUE(capture.storeRow()->isVisible());
    EXPECT_TRUE(capture.preview()->isVisible());
    EXPECT_LE(capture.preview()->pixmap().height(), 180);
    EXPECT_EQ(capture.preview()->pixmap().toImage().pixelColor(0, 0).alpha(), 0) << "rounded corners";

    // The style controls write the model; a store size turns the shape picker off.
    FrameStyleControls& style = *capture.styleControls();
    EXPECT_TRUE(style.swatches()[3]->isSelected()) << "the default backdrop";
    EXPECT_DOUBLE_EQ(style.swatches()[3]->scale(), 1.08);
    style.swatches()[0]->click();
    EXPECT_EQ(studio.style.get().backdrop.kind, FrameStyle::Backdrop::Kind::transparent);
    // The menu: "No store size", then a section per store, headed by its name, of its sizes.
    {
        QMenu* menu = style.sizeMenu()->buildMenu();
        QStringList sections;
        QStringList items;
        for (QAction* action : menu->actions()) {
            (action->isSeparator() ? sections : items) << action->text();
        }
        EXPECT_EQ(sections, (QStringList{QStringLiteral("App Store"), QStringLiteral("Google Play")}));
        ASSERT_FALSE(items.isEmpty());
        EXPECT_EQ(items.front(), QStringLiteral("No store size"));
        const StoreSize first = StoreSize::screenshots(StoreSize::Store::appStore).front();
        EXPECT_EQ(items[1], QString::fromStdString(first.label())) << "named without its store";
        const QList<QAction*> actions = menu->actions();
        EXPECT_TRUE(actions[1]->isSeparator()) << "App Store heads its sizes";
        menu->adjustSize();
        test::screenshot(*menu, QStringLiteral("studio-store-size-menu"));
    }
    style.sizeMenu()->onChoose(1);
    EXPECT_EQ(studio.style.get().storeSizeID,
              StoreSize::screenshots(StoreSize::Store::appStore).front().id());
    EXPECT_EQ(style.sizeMenu()->accessibleName(), "Store size")
        << "a screen reader names the menu, not its value";
    EXPECT_EQ(style.sizeMenu()->accessibleDescription(), style.sizeMenu()->text());
    EXPECT_FALSE(style.shapeControl()->isEnabled());
    style.roomSlider()->setValue(200);
    EXPECT_DOUBLE_EQ(studio.style.get().padding, 0.2);
    ASSERT_TRUE(settleUntil([&] { return studio.framedStill.get()->width == 1320; }))
        << "the preview follows the style";
    style.sizeMenu()->onChoose(0);
    EXPECT_TRUE(style.shapeControl()->isEnabled());
    style.roomSlider()->setValue(10);
    EXPECT_TRUE(settleUntil([&] { return studio.framedStill.get()->width < 600; }))
        << "back to the fitted canvas";

    studio.message.set("Saved 8 App Store sizes.");
    test::settleLayouts();
    EXPECT_TRUE(panel.statusLine()->isVisible());
    test::screenshot(panel, QStringLiteral("studio-capture-tab"));
    studio.message.set(std::nullopt);
    EXPECT_FALSE(panel.statusLine()->isVisible());
}

// Where the visible widgets among `widgets` overlap, or one is pressed below the height it needs,
// as text.
std::vector<std::string> crowded(const std::vector<QWidget*>& widgets) {
    std::vector<std::string> found;
    auto name = [](const QWidget* widget) {
        QString text = widget->accessibleName();
        if (text.isEmpty()) {
            if (const auto* label = qobject_cast<const QLabel*>(widget)) {
                text = label->text();
            } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
                text = button->text();
            }
        }
        return fmt::format("{} \"{}\"", widget->metaObject()->className(), text.toStdString());
    };
    std::vector<QWidget*> shown;
    for (QWidget* widget : widgets) {
        if (widget->isVisibleTo(widget->window())) {
            shown.push_back(widget);
        }
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const QRect own = shown[i]->geometry();
        if (own.height() < shown[i]->minimumSizeHint().height()) {
            found.push_back(fmt::format("{} is pressed to {} px", name(shown[i]), own.height()));
        }
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            if (own.intersects(shown[j]->geometry())) {
                found.push_back(fmt::format("{} overlaps {}", name(shown[i]), name(shown[j])));
            }
        }
    }
    return found;
}

std::vector<QWidget*> childWidgetsOf(QWidget& parent) {
    const QList<QWidget*> children = parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return {children.begin(), children.end()};
}

// The Studio card beside the phone in the compact window, whose column leaves it less room than
// the capture tab takes once a still is framed: the preview and the store row come in, the style's
// rows keep their heights, and the rest of the tab is scrolled to (the size menu at its foot too).
TEST_F(StudioPanelFixture, TheCaptureTabsRowsKeepTheirRoomInTheCompactCardAfterAStill) {
    StudioPanel* panel = nullptr;
    test::CompactPaneStage stage({1000, 660}, {360, 56, 280, 512}, ToolPanel::studio, [&](QWidget* parent) {
        return panel = new StudioPanel(studio, nullptr, parent);
    });
    ASSERT_TRUE(test::settleOnScreen(stage.window)) << "the window never came on screen";
    ASSERT_NE(panel, nullptr);
    CapturePane& capture = *panel->capture();
    capture.screenshotButton()->click();
    ASSERT_TRUE(settleUntil([&] { return !studio.isCapturing.get() && studio.framedStill.get(); }));
    // The rows the still brought in are laid out in the card before their room is measured.
    settleUntil([&] { return capture.storeRow()->isVisible(); });
    test::settleLayouts();
    ASSERT_TRUE(capture.storeRow()->isVisible());
    PaneCardView* card = stage.card(PaneGroup::studio);
    ASSERT_NE(card, nullptr);
    EXPECT_LT(card->height(), 36 + panel->sizeHint().height()) << "the card has less room than the tab";
    studio.message.set("Saved Screenshot.png");
    test::settleLayouts();
    auto inCard = [&](QWidget* widget) {
        const QRect shown(widget->mapTo(card, QPoint(0, 0)), widget->size());
        return shown.top() >= 36 && shown.bottom() < card->height();
    };
    const int tabsTop = panel->tabs()->mapTo(card, QPoint(0, 0)).y();

    std::vector<std::string> faults = crowded(childWidgetsOf(capture));
    for (const std::string& fault : crowded(childWidgetsOf(*capture.styleControls()))) {
        faults.push_back(fault);
    }
    EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
    test::screenshot(stage.window, QStringLiteral("studio-capture-compact-after-still"));

    // Turning the wheel over the tab brings its foot into the card.
    QWidget* menu = capture.styleControls()->sizeMenu();
    auto foot = [&] { return menu->mapTo(card, QPoint(0, menu->height())).y(); };
    EXPECT_GT(foot(), card->height()) << "below the card's edge before scrolling";
    // A turn over the preview goes up to the nearest scroller around it (a synthesised one does not
    // travel up by itself, so it is sent there).
    QWidget* scroller = capture.preview();
    while (scroller != nullptr && qobject_cast<QAbstractScrollArea*>(scroller) == nullptr) {
        scroller = scroller->parentWidget();
    }
    ASSERT_NE(scroller, nullptr) << "nothing around the tab scrolls";
    QWidget* viewport = static_cast<QAbstractScrollArea*>(scroller)->viewport();
    auto shownInScroll = [&] {
        return menu->mapTo(viewport, QPoint(0, menu->height())).y() <= viewport->height();
    };
    for (int turn = 0; turn < 40 && (foot() > card->height() || !shownInScroll()); ++turn) {
        const QPoint at = viewport->rect().center();
        QWheelEvent notch(QPointF(at), viewport->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &notch);
        test::settleLayouts();
    }
    EXPECT_LE(foot(), card->height()) << "the size menu was scrolled into the card";
    EXPECT_TRUE(shownInScroll()) << "whole";
    // Only the tab's content moved: the tab control and the status line stayed in the card.
    EXPECT_EQ(scroller, panel->contentScroll()->scrollArea());
    EXPECT_EQ(panel->tabs()->mapTo(card, QPoint(0, 0)).y(), tabsTop);
    EXPECT_TRUE(inCard(panel->tabs()));
    EXPECT_TRUE(inCard(panel->statusLine()));
    test::screenshot(stage.window, QStringLiteral("studio-capture-compact-scrolled"));
    studio.message.set(std::nullopt);
}

TEST_F(StudioPanelFixture, DesignTabLoadsADesignSwitchesMeasuresAndShowsThePickedColour) {
    StudioPanel panel(studio, nullptr);
    panel.resize(320, 640);
    panel.show();
    studio.tab.set(StudioModel::Tab::design);
    DesignPane& design = *panel.design();
    EXPECT_TRUE(design.isVisible());
    DesignDropZone& zone = *design.dropZone();
    EXPECT_EQ(zone.nameLabel()->fullText(), "Drop a design file");
    EXPECT_EQ(zone.symbol(), "square.and.arrow.down");
    EXPECT_TRUE(zone.chooseButton()->isVisible());
    EXPECT_FALSE(zone.removeButton()->isVisible());

    // Files dragged over the zone mark it; the first of the dropped files is the one loaded.
    std::filesystem::path notImage = scratch.path() / "notes.png";
    std::ofstream(notImage) << "not a picture";
    std::filesystem::path file = scratch.path() / "login.png";
    imageOf(phoneScreen()).save(QString::fromStdString(file.string()));
    std::filesystem::path second = scratch.path() / "other.png";
    imageOf(phoneScreen()).save(QString::fromStdString(second.string()));
    auto drop = [&](std::vector<std::filesystem::path> files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& each : files) {
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(each.string())));
        }
        data.setUrls(urls);
        QPointF at(zone.width() / 2.0, zone.height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&zone, &enter);
        EXPECT_TRUE(zone.dropTargeted());
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&zone, &dropped);
        EXPECT_FALSE(zone.dropTargeted());
        return dropped.isAccepted();
    };
    EXPECT_FALSE(drop({notImage}));
    EXPECT_EQ(studio.message.get(), "notes.png isn't an image Studio can read.");
    EXPECT_FALSE(studio.overlays.overlayState().design);
    EXPECT_TRUE(drop({file, second}));
    EXPECT_EQ(zone.nameLabel()->fullText(), "login.png");
    EXPECT_EQ(studio.designName.get(), "login.png");
    EXPECT_FALSE(studio.message.get()) << "a design that loads clears the complaint";
    EXPECT_TRUE(studio.overlays.overlayState().design);
    EXPECT_EQ(zone.symbol(), "photo");
    EXPECT_TRUE(zone.removeButton()->isVisible());
    EXPECT_EQ(zone.removeButton()->state().symbol, "xmark");
    zone.removeButton()->click();
    EXPECT_FALSE(studio.overlays.overlayState().design);
    EXPECT_FALSE(studio.designName.get());
    EXPECT_EQ(zone.nameLabel()->fullText(), "Drop a design file");
    ASSERT_TRUE(DesignPane::loadDesign(studio, file));

    design.gridSwitch()->click();
    EXPECT_TRUE(studio.overlays.overlayState().showsGrid);
    EXPECT_EQ(design.rulerSwitch()->text(), "Rulers in pt");
    studio.metrics.set(studio::ScreenMetrics::guess(ControlDeviceKind::emulator, 1080, 2400));
    EXPECT_EQ(design.rulerSwitch()->text(), "Rulers in dp") << "the unit follows the metrics";

    // A loupe click hands its colour to this tab.
    studio.loupeGrid = studio::PixelGrid::make(phoneScreen(), std::nullopt, 4096);
    studio.tab.set(StudioModel::Tab::capture);
    studio.pick({0.5, 0.5});
    EXPECT_EQ(studio.tab.get(), StudioModel::Tab::design);
    ASSERT_TRUE(studio.pickedColor.get());
    EXPECT_EQ(studio.pickedColor.get()->blue, 220);
    EXPECT_TRUE(design.colourRows()->isVisible());
    // A row copies its snippet and shows a checkmark until 1.2 s after the first of two clicks.
    std::vector<std::function<void()>> resets;
    ColorRow::setAfter([&](QObject*, std::function<void()> work) { resets.push_back(std::move(work)); });
    test::settleLayouts();
    QList<ColorRow*> rows = design.colourRows()->findChildren<ColorRow*>();
    ASSERT_EQ(rows.size(), 5);
    ColorRow* android = rows[1];
    EXPECT_EQ(android->toolTip(), "Copy Android");
    android->click();
    EXPECT_EQ(QApplication::clipboard()->text(), android->snippet());
    EXPECT_TRUE(android->copied());
    android->click();
    ASSERT_EQ(resets.size(), 2u) << "each click starts its own reset";
    resets[0]();
    EXPECT_FALSE(android->copied());
    ColorRow::setAfter([](QObject* owner, std::function<void()> work) {
        QTimer::singleShot(ColorRow::copiedMilliseconds, owner, std::move(work));
    });
    EXPECT_EQ(rows[0]->snippetSize(), 10) << "a Compose literal fits the pane at full size";
    studio.loupeGrid.reset();
    studio.pick({0.1, 0.1}); // no loupe picture: nothing
    EXPECT_EQ(studio.pickedColor.get()->blue, 220);
    test::settleLayouts();
    test::screenshot(panel, QStringLiteral("studio-design-tab"));
}

TEST_F(StudioPanelFixture, AccessTabListsFindingsSelectsOneAtATimeAndShowsTheOrderOnlyWhenAsked) {
    StudioPanel panel(studio, nullptr);
    panel.resize(320, 640);
    panel.show();
    studio.tab.set(StudioModel::Tab::access);
    AccessPane& access = *panel.access();
    EXPECT_EQ(access.auditButton()->text(), "Audit this screen");
    EXPECT_FALSE(access.results()->isVisible());
    EXPECT_EQ(AccessPane::summary(0), "Nothing found on this screen.");
    EXPECT_EQ(AccessPane::summary(1), "1 to look at");
    EXPECT_EQ(AccessPane::orderTitle(ControlDeviceKind::emulator), "TalkBack order");
    EXPECT_EQ(AccessPane::orderTitle(ControlDeviceKind::simulator), "VoiceOver order");

    EXPECT_EQ(access.auditButton()->leadingSymbol(), "checklist");
    EXPECT_EQ(access.messageLine()->contentsMargins().left(), 0) << "its text lines up with the pane's";
    EXPECT_FALSE(access.auditButton()->leadingBusy());

    auto ticket = studio.audit.begin();
    ASSERT_TRUE(ticket);
    EXPECT_FALSE(access.auditButton()->isEnabled()) << "one audit at a time";
    EXPECT_EQ(access.auditButton()->text(), "Audit this screen")
        << "the title stays; a spinner shows the work";
    EXPECT_TRUE(access.auditButton()->leadingBusy());
    using studio::AuditFinding;
    MotionValue::setInstant(false);
    studio.audit.finish(
        *ticket,
        {{AuditFinding::Rule::missingLabel,
          "e3",
          {0.1, 0.5, 0.2, 0.05},
          "A button has no label, so a screen reader says only \"Button\" and nobody hears what it "
          "does."},
         {AuditFinding::Rule::smallTarget, "e4", {0.6, 0.5, 0.08, 0.04}, "30 × 30 pt, under 44 pt."}},
        {{1, "e1", {0.1, 0.1, 0.8, 0.05}, "Sign in"}, {2, "e3", {0.1, 0.5, 0.2, 0.05}, "Button"}});
    ASSERT_EQ(access.findingRows().size(), 2u);
    EXPECT_TRUE(access.findingRows()[0]->graphicsEffect()) << "a new finding fades in";
    MotionValue::setInstant(true);
    test::settleLayouts();
    EXPECT_EQ(access.auditButton()->text(), "Audit again");
    EXPECT_FALSE(access.auditButton()->leadingBusy());
    EXPECT_TRUE(access.results()->isVisible());
    EXPECT_EQ(access.summaryLine()->text(), "2 to look at");
    ASSERT_EQ(access.findingRows().size(), 2u);
    EXPECT_FALSE(access.orderList()->isVisible()) << "the order is off until asked for";
    // A long detail wraps inside the pane: the row grows to show every line instead of cutting it.
    test::settleLayouts();
    for (AuditFindingRow* row : access.findingRows()) {
        QLabel* detail = row->detailLabel();
        EXPECT_LE(row->mapTo(&panel, QPoint(row->width(), 0)).x(), panel.width()) << "the row fits the pane";
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << detail->text().toStdString();
    }
    EXPECT_GT(access.findingRows()[0]->height(), access.findingRows()[1]->height() + 10)
        << "the long detail takes more than one line";

    access.findingRows()[0]->click();
    EXPECT_EQ(studio.audit.selectedFinding.get(), studio.audit.findings.get()[0].id());
    access.findingRows()[1]->click();
    EXPECT_EQ(studio.audit.selectedFinding.get(), studio.audit.findings.get()[1].id());
    EXPECT_FALSE(access.findingRows()[0]->isChecked());
    access.findingRows()[1]->click();
    EXPECT_FALSE(studio.audit.selectedFinding.get()) << "a second click lets go";
    // Auditing again with the same findings keeps their rows instead of fading them in anew.
    ASSERT_TRUE(test::settleUntil([&] {
        return std::none_of(access.findingRows().begin(), access.findingRows().end(),
                            [](AuditFindingRow* row) { return row->graphicsEffect() != nullptr; });
    }));
    std::vector<AuditFindingRow*> before = access.findingRows();
    auto again = studio.audit.begin();
    ASSERT_TRUE(again);
    std::vector<AuditFinding> same = studio.audit.findings.get();
    std::reverse(same.begin(), same.end());
    MotionValue::setInstant(false);
    studio.audit.finish(*again, same, studio.audit.stops.get());
    EXPECT_EQ(access.findingRows(), std::vector<AuditFindingRow*>(before.rbegin(), before.rend()));
    EXPECT_FALSE(access.findingRows()[0]->graphicsEffect());
    MotionValue::setInstant(true);
    test::settleLayouts();

    studio.showsOrder.set(true);
    EXPECT_TRUE(access.orderList()->isVisible());
    for (QCheckBox* box : access.findChildren<QCheckBox*>()) {
        if (box->text() == AccessPane::orderTitle(studio.kind())) {
            EXPECT_TRUE(box->isChecked()) << "its switch follows the order asked for elsewhere";
        }
    }
    EXPECT_FALSE(access.findingRows()[0]->graphicsEffect())
        << "a finding already shown does not fade in again";
    // Each stop: its number right-aligned in an 18-point box, then what the reader says.
    QList<QLabel*> stopTexts = access.orderList()->findChildren<QLabel*>();
    auto numbered =
        std::find_if(stopTexts.begin(), stopTexts.end(), [](QLabel* label) { return label->text() == "2"; });
    ASSERT_NE(numbered, stopTexts.end());
    EXPECT_EQ((*numbered)->width(), 18);
    EXPECT_TRUE((*numbered)->alignment() & Qt::AlignRight);
    EXPECT_TRUE((*numbered)->font().bold());
    // Finding rows and reading-order lines stand 8 apart, as every item of the pane does.
    auto gapBetween = [&](QWidget* above, QWidget* below) {
        return below->mapTo(&panel, QPoint()).y() - above->mapTo(&panel, QPoint(0, above->height())).y();
    };
    ASSERT_GE(access.findingRows().size(), 2U);
    EXPECT_EQ(gapBetween(access.findingRows()[0], access.findingRows()[1]), 8);
    auto firstLine =
        std::find_if(stopTexts.begin(), stopTexts.end(), [](QLabel* label) { return label->text() == "1"; });
    ASSERT_NE(firstLine, stopTexts.end());
    EXPECT_EQ(gapBetween((*firstLine)->parentWidget(), (*numbered)->parentWidget()), 8);
    access.findingRows()[0]->click();
    test::settleLayouts();
    test::screenshot(panel, QStringLiteral("studio-access-tab"));
}

// Where `widget` stands in `panel` while it glides.
int topIn(QWidget& panel, QWidget& widget) {
    return widget.mapTo(&panel, QPoint()).y();
}

// A glide `elapsed` seconds into a spring from `from` to `to` stands where the spring has come by then.
void expectOnTheSpring(int at, int from, int to, StageMotion::Spring spring, double elapsed,
                       const std::string& what) {
    double expected = from + (to - from) * StageMotion::progress(spring, false, elapsed);
    EXPECT_NEAR(at, expected, 1.0) << what << ": from " << from << " to " << to;
    EXPECT_NE(at, to) << what << ": still on its way";
}

TEST_F(StudioPanelFixture, WhatStaysInTheAccessTabGlidesToItsNewPlaceOnTheSpringOfTheChange) {
    double now = 100;
    StudioPanel panel(studio, nullptr);
    panel.setMotionClock([&] { return now; });
    panel.resize(320, 760);
    panel.show();
    studio.tab.set(StudioModel::Tab::access);
    AccessPane& access = *panel.access();
    using studio::AuditFinding;
    auto finding = [](std::string ref, std::string detail) {
        return AuditFinding{
            AuditFinding::Rule::smallTarget, std::move(ref), {0.1, 0.1, 0.1, 0.1}, std::move(detail)};
    };
    auto audit = [&](std::vector<AuditFinding> findings) {
        auto ticket = studio.audit.begin();
        ASSERT_TRUE(ticket);
        studio.audit.finish(*ticket, std::move(findings), {{1, "e1", {0.1, 0.1, 0.8, 0.05}, "Sign in"}});
    };
    audit({finding("e4", "30 × 30 pt, under 44 pt.")});
    studio.showsOrder.set(true);
    ASSERT_TRUE(test::settleOnScreen(panel)) << "the window never came on screen";
    MotionValue::setInstant(false);
    auto advance = [&](double seconds) {
        // A change's layout may take several passes, each of which can set a glide off again:
        // they all end, and the glides set off, before the clock moves.
        test::settleLayouts();
        access.glide().step();
        now += seconds;
        access.glide().step();
        // The fades read the same clock: brought to it with the glides, and what they hide or show
        // laid out, so a glide that sets off again shows.
        stepFades(panel);
        test::settleLayouts();
    };
    auto settled = [&] {
        advance(2);
        EXPECT_FALSE(access.glide().isMoving()) << "at rest, with no second journey";
    };

    // A new finding above the others: the row that stays and the order list below move down on the
    // gentle spring while the new row fades in where it lands.
    AuditFindingRow* stays = access.findingRows()[0];
    QWidget& order = *access.orderList();
    int rowWas = topIn(panel, *stays);
    int orderWas = topIn(panel, order);
    audit({finding("e2", "A button has no label."), finding("e4", "30 × 30 pt, under 44 pt.")});
    test::settleLayouts();
    ASSERT_EQ(access.findingRows()[1], stays) << "the finding that stays keeps its row";
    EXPECT_EQ(topIn(panel, *stays), rowWas) << "it sets off from where it stood";
    advance(0.08);
    int rowMid = topIn(panel, *stays);
    int orderMid = topIn(panel, order);
    test::screenshot(panel, QStringLiteral("studio-access-rows-gliding"));
    settled();
    test::screenshot(panel, QStringLiteral("studio-access-rows-settled"));
    expectOnTheSpring(rowMid, rowWas, topIn(panel, *stays), StageMotion::gentle, 0.08, "the row that stays");
    expectOnTheSpring(orderMid, orderWas, topIn(panel, order), StageMotion::gentle, 0.08, "the order list");

    // Under reduced motion what stays goes to its new place at once; only what comes and goes fades.
    ReducedMotion::force(true);
    orderWas = topIn(panel, order);
    audit({finding("e4", "30 × 30 pt, under 44 pt.")});
    test::settleLayouts();
    EXPECT_LT(topIn(panel, order), orderWas);
    EXPECT_FALSE(access.glide().isMoving());
    ReducedMotion::force(false);
    settled();

    // A failed audit puts its message above the results as they fade out: they move down on the quick
    // spring.
    QWidget& results = *access.results();
    int resultsWas = topIn(panel, results);
    auto failing = studio.audit.begin();
    ASSERT_TRUE(failing);
    studio.audit.fail(*failing, "This device doesn't offer a UI tree yet.");
    test::settleLayouts();
    EXPECT_EQ(topIn(panel, results), resultsWas);
    advance(0.08);
    int resultsMid = topIn(panel, results);
    test::screenshot(panel, QStringLiteral("studio-access-failure-gliding"));
    now += 0.5;
    access.glide().step();
    int resultsTo = topIn(panel, results);
    EXPECT_GT(resultsTo, resultsWas);
    expectOnTheSpring(resultsMid, resultsWas, resultsTo, StageMotion::quick, 0.08, "the fading results");
    settled();

    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
}

TEST_F(StudioPanelFixture, TheDesignTabsStackGlidesOnItsSpringsAndThePickedColourGrowsIn) {
    double now = 100;
    StudioPanel panel(studio, nullptr);
    panel.setMotionClock([&] { return now; });
    panel.resize(320, 900);
    panel.show();
    studio.tab.set(StudioModel::Tab::design);
    DesignPane& design = *panel.design();
    ASSERT_TRUE(test::settleOnScreen(panel)) << "the window never came on screen";
    MotionValue::setInstant(false);
    auto advance = [&](double seconds) {
        // A change's layout may take several passes, each of which can set a glide off again:
        // they all end, and the glides set off, before the clock moves.
        test::settleLayouts();
        design.glide().step();
        now += seconds;
        design.glide().step();
        // The fades (the picked colour's among them) read the same clock: brought to it with the
        // glides, and what they hide or show laid out, so a glide that sets off again shows.
        stepFades(panel);
        test::settleLayouts();
    };
    std::filesystem::path file = scratch.path() / "login.png";
    imageOf(phoneScreen()).save(QString::fromStdString(file.string()));

    // A design's mode and slider push everything under them down; the grid's steps push the rulers
    // down: both small changes, on the quick spring.
    struct Case {
        const char* what;
        std::function<void()> change;
        QWidget* below;
    };
    for (const Case& c :
         {Case{"a design loads", [&] { ASSERT_TRUE(DesignPane::loadDesign(studio, file)); },
               design.gridSwitch()},
          Case{"the grid goes on", [&] { design.gridSwitch()->click(); }, design.rulerSwitch()}}) {
        int was = topIn(panel, *c.below);
        c.change();
        test::settleLayouts();
        EXPECT_EQ(topIn(panel, *c.below), was) << c.what << ": it sets off from where it stood";
        advance(0.08);
        int mid = topIn(panel, *c.below);
        test::screenshot(panel, QStringLiteral("studio-design-gliding-%1")
                                    .arg(c.below == design.gridSwitch() ? "design" : "grid"));
        advance(2);
        EXPECT_FALSE(design.glide().isMoving()) << c.what << ": at rest, with no second journey";
        EXPECT_GT(topIn(panel, *c.below), was) << c.what;
        expectOnTheSpring(mid, was, topIn(panel, *c.below), StageMotion::quick, 0.08, c.what);
    }

    // The picked colour's rows grow in from 0.96 about their centre on the gentle spring as they fade in;
    // under reduced motion they only fade.
    studio.loupeGrid = studio::PixelGrid::make(phoneScreen(), std::nullopt, 4096);
    for (bool reduced : {false, true}) {
        ReducedMotion::force(reduced);
        studio.pickedColor.set(std::nullopt);
        advance(2);
        studio.pick({0.5, reduced ? 0.5 : 0.12});
        test::settleLayouts();
        advance(0.08);
        ScaledSlot& slot = *design.colourSlot();
        ASSERT_TRUE(slot.isVisible());
        QRect rows = slot.content()->geometry();
        double expected = reduced ? 1 : 0.96 + 0.04 * StageMotion::progress(StageMotion::gentle, false, 0.08);
        EXPECT_NEAR(rows.width(), slot.width() * expected, 1.0) << reduced;
        EXPECT_NEAR(rows.center().x(), slot.rect().center().x(), 1.0) << reduced;
        EXPECT_NEAR(rows.center().y(), slot.rect().center().y(), 1.0) << reduced;
        EXPECT_LT(design.colourMotion().look().opacity, 1) << reduced;
        if (!reduced) {
            test::screenshot(panel, QStringLiteral("studio-design-colour-growing"));
        }
        advance(2);
        EXPECT_EQ(slot.content()->geometry(), slot.rect()) << reduced;
    }
    test::screenshot(panel, QStringLiteral("studio-design-settled"));
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
}

TEST_F(StudioPanelFixture, TheClipEditorPlaysTrimsAndExportsTheRecordedClip) {
    CaptureProject project = recordedClip();

    std::vector<std::string> exported;
    EditorWindow::ModelMaker maker = notingModels(exported);
    QWidget* window = EditorWindow::show(project, maker);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(EditorWindow::show(project, maker), window) << "one editor per capture";
    EditorView* view = EditorWindow::findView(project.id);
    ASSERT_NE(view, nullptr);
    EditorModel& model = view->model();
    ASSERT_TRUE(settleUntil([&] { return model.thumbnails.get() && !model.thumbnails.get()->empty(); }));
    ASSERT_TRUE(settleUntil([&] { return view->surface()->picture().width() > 390; }))
        << "the player shows the framed canvas";
    EXPECT_EQ(view->recordedLabel()->text(), "25 fps, 25 frames, 0 dropped");
    EXPECT_EQ(view->exportButton()->text(), "Export HEVC");

    model.dragTrimHandle(true, 0.25 * 600, 600);
    EXPECT_NEAR(model.project.get().trimStart, 0.25, 0.01);
    EXPECT_EQ(view->keptLabel()->text(), "0.75 s kept of 1.00 s");
    CaptureProject sized = model.project.get();
    sized.style.storeSizeID = storeSizes(StoreSize::Media::video).front().id();
    model.setProject(sized);
    EXPECT_EQ(view->exportButton()->text(), "Export H.264 at 30 fps");
    test::settleLayouts();
    test::screenshot(*window, QStringLiteral("studio-clip-editor"));

    view->exportButton()->click();
    ASSERT_TRUE(settleUntil([&] { return !model.isExporting.get(); }));
    EXPECT_EQ(model.message.get(), std::nullopt);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported.front(), ".mov Exported");
    window->close();
    EXPECT_EQ(EditorWindow::find(project.id), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// What moves in the editor as the person works: the strip fades in when its thumbnails come, the
// kept part's edges glide to a change made while no handle is held, a handle pressed beside its
// edge is held and grows to 1.15 on the quick spring (and back when let go), the kept length rolls
// up, the export shows its symbol or, while it runs, a spinner beside "Exporting", and a failure
// line comes in, its text in line with the rows above, while the rows below make room.
TEST_F(StudioPanelFixture, TheEditorsStripHandlesExportAndErrorLineMoveAsThePersonWorks) {
    MotionValue::setInstant(false);
    struct Instant {
        ~Instant() { MotionValue::setInstant(true); }
    } restore;
    double now = 100;
    auto clock = [&] { return now; };
    CaptureProject project = recordedClip();
    std::vector<std::string> exported;
    QWidget* window = EditorWindow::show(project, notingModels(exported));
    ASSERT_NE(window, nullptr);
    EditorView* view = EditorWindow::findView(project.id);
    EditorModel& model = view->model();
    TrimBar& bar = *view->trimBar();
    std::vector<MotionValue*> motions = {&bar.stripOpacity(),
                                         &bar.handleScale(true),
                                         &bar.handleScale(false),
                                         &bar.shownEdge(true),
                                         &bar.shownEdge(false),
                                         &view->keptLabel()->roll(),
                                         &view->errorHolder()->motion().value()};
    for (MotionValue* motion : motions) {
        motion->setClock(clock);
    }
    auto advance = [&](double seconds) {
        now += seconds;
        for (MotionValue* motion : motions) {
            motion->step();
        }
        test::settle();
    };
    ASSERT_TRUE(settleUntil([&] { return model.thumbnails.get() && !model.thumbnails.get()->empty(); }));
    EXPECT_TRUE(bar.stripOpacity().isMoving()) << "the strip fades in";
    EXPECT_LT(bar.stripOpacity().value(), 0.1);
    advance(2);
    EXPECT_EQ(bar.stripOpacity().value(), 1);

    // At the clip's ends the handles stand half beyond the bar, still inside its widget.
    for (QWidget* handle : bar.findChildren<QWidget*>()) {
        if (handle->accessibleName() == "Trim start") {
            EXPECT_GE(handle->geometry().left(), 0);
        } else if (handle->accessibleName() == "Trim end") {
            EXPECT_LE(handle->geometry().right(), bar.width());
        }
    }
    const double w = bar.barWidth();
    auto at = [&](double time) { return bar.positionOf(time); };
    model.dragTrimHandle(true, 0.25 * w, w);
    model.dragTrimHandle(false, 0.75 * w, w);
    advance(0.05);
    EXPECT_GT(bar.shownEdge(true).value(), 0.01) << "the start glides to its new place";
    EXPECT_LT(bar.shownEdge(true).value(), 0.24);
    EXPECT_TRUE(view->keptLabel()->isRolling()) << "the kept length rolls to its new value";
    advance(2);
    EXPECT_NEAR(bar.shownEdge(true).value(), 0.25, 0.01);
    EXPECT_NEAR(bar.shownEdge(false).value(), 0.75, 0.01);
    EXPECT_EQ(view->keptLabel()->text(), "0.50 s kept of 1.00 s");

    // 9 points left of the start's edge: on its handle, not the bar.
    const double a = at(model.project.get().trimStart);
    auto mouse = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
        QPointF point(x, bar.height() / 2.0);
        QMouseEvent event(type, point, bar.mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&bar, &event);
    };
    mouse(QEvent::MouseButtonPress, a - 9, Qt::LeftButton);
    EXPECT_EQ(bar.heldHandle(), std::optional<bool>(true));
    EXPECT_NEAR(model.project.get().trimStart, 0.25 - 9 / w, 0.002) << "the press takes the handle there";
    EXPECT_EQ(bar.shownEdge(true).value(), model.project.get().trimStart) << "a held edge follows at once";
    advance(0.05);
    EXPECT_GT(bar.handleScale(true).value(), 1.02);
    EXPECT_EQ(bar.handleScale(false).value(), 1);
    test::screenshot(*window, QStringLiteral("studio-clip-editor-handle-held"));
    advance(2);
    EXPECT_NEAR(bar.handleScale(true).value(), TrimBar::heldScale, 1e-3);
    mouse(QEvent::MouseButtonRelease, a - 9, Qt::NoButton);
    EXPECT_FALSE(bar.heldHandle());
    advance(2);
    EXPECT_EQ(bar.handleScale(true).value(), 1);

    EXPECT_EQ(view->exportButton()->leadingSymbol(), "square.and.arrow.up");
    EXPECT_FALSE(view->exportButton()->leadingBusy());
    view->exportButton()->click();
    EXPECT_TRUE(view->exportButton()->leadingBusy());
    EXPECT_EQ(view->exportButton()->text(), "Exporting");
    test::screenshot(*window, QStringLiteral("studio-clip-editor-exporting"));
    ASSERT_TRUE(settleUntil([&] { return !model.isExporting.get(); }));
    EXPECT_FALSE(view->exportButton()->leadingBusy());
    EXPECT_EQ(view->exportButton()->text(), "Export HEVC");

    QWidget* column = view->recordedLabel()->parentWidget();
    const int recordedTop = view->recordedLabel()->mapTo(column, QPoint()).y();
    model.message.set("The export failed: This computer has no such encoder.");
    advance(0.04);
    EXPECT_TRUE(view->errorHolder()->isVisible());
    const double part = view->errorHolder()->motion().value().value();
    EXPECT_GT(part, 0.05) << "the line fades in";
    EXPECT_LT(part, 0.95);
    advance(2);
    HudMessage& line = *view->errorLine();
    EXPECT_EQ(line.mapTo(column, line.contentsRect().topLeft()).x(),
              view->recordedLabel()->mapTo(column, QPoint()).x())
        << "the failure's text stands in line with the other rows";
    EXPECT_GE(view->recordedLabel()->mapTo(column, QPoint()).y(), recordedTop + line.height())
        << "the rows below made room for it";
    test::screenshot(*window, QStringLiteral("studio-clip-editor-failure"));
    model.message.set(std::nullopt);
    advance(2);
    EXPECT_FALSE(view->errorHolder()->isVisible());
    EXPECT_EQ(view->recordedLabel()->mapTo(column, QPoint()).y(), recordedTop);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A capture whose movie cannot be read still opens its editor, which says why it shows nothing and
// has nothing to play.
TEST_F(StudioPanelFixture, AnEditorOnAMovieThatCannotBeReadOpensAndSaysWhy) {
    CaptureProject project = recordedClip();
    {
        std::ofstream damaged(project.folder / "raw.mov", std::ios::trunc);
        damaged << "not a movie";
    }
    QWidget* window = EditorWindow::show(project, EditorWindow::movieModels(main.executor()));
    ASSERT_NE(window, nullptr) << "no editor opened";
    EditorView* view = EditorWindow::findView(project.id);
    ASSERT_NE(view, nullptr);
    EditorModel& model = view->model();
    ASSERT_TRUE(settleUntil([&] { return model.message.get().has_value(); })) << "no word of the failure";
    EXPECT_FALSE(model.message.get()->empty());
    EXPECT_TRUE(view->errorHolder()->isVisible());
    model.togglePlay();
    // The player's next tick tells the model what it does: with no movie it never plays.
    settleUntil([&] { return !model.isPlaying.get(); });
    EXPECT_FALSE(model.isPlaying.get()) << "nothing to play";
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The app's own editor, opened from the Capture tab: the trim bar's handles are dragged, and each
// export holds exactly the kept range: H.264 at 30 fps at a store video's size, else the
// fitted canvas in HEVC, each in a file of its own in the Videos folder.
TEST_F(StudioPanelFixture, TheEditorOpenedFromThePaneExportsTheTrimmedClipAsFfprobeReadsIt) {
    FolderVariable videos("XDG_VIDEOS_DIR", scratch.path() / "Videos");
    CaptureProject project = recordedClip();
    studio.lastProject.set(project);
    Executor executor = main.executor();
    StudioPanel panel(
        studio,
        [executor](const CaptureProject& opened) {
            EditorWindow::show(opened, EditorWindow::movieModels(executor));
        },
        nullptr);
    panel.resize(320, 760);
    panel.show();
    ASSERT_TRUE(panel.capture()->editButton()->isVisible());
    panel.capture()->editButton()->click();
    EditorView* view = EditorWindow::findView(project.id);
    ASSERT_NE(view, nullptr) << "Edit last recording opens no editor";
    EditorModel& model = view->model();
    ASSERT_TRUE(settleUntil([&] { return model.thumbnails.get() && !model.thumbnails.get()->empty(); }));

    TrimBar& bar = *view->trimBar();
    auto at = [&](double time) { return bar.positionOf(time); };
    // Between frames (they come every 40 ms) on both sides.
    drag(bar, at(0) + 2, at(0.22));
    drag(bar, at(1) - 2, at(0.78));
    const double start = model.project.get().trimStart;
    const double end = model.project.get().trimEnd;
    EXPECT_NEAR(start, 0.22, 0.005);
    EXPECT_NEAR(end, 0.78, 0.005);
    // Each painted handle is named for a screen reader where it is drawn.
    for (auto [name, time] : {std::pair{"Trim start", start}, std::pair{"Trim end", end}}) {
        QWidget* handle = nullptr;
        for (QWidget* child : bar.findChildren<QWidget*>()) {
            if (child->accessibleName() == QString::fromUtf8(name)) {
                handle = child;
            }
        }
        ASSERT_NE(handle, nullptr) << name;
        EXPECT_NEAR(handle->geometry().center().x(), at(time), 2) << name;
    }

    const std::filesystem::path exports = scratch.path() / "Videos" / "Obrisk Devices";
    auto exportNow = [&] {
        view->exportButton()->click();
        EXPECT_TRUE(model.isExporting.get());
        EXPECT_TRUE(settleUntil([&] { return !model.isExporting.get(); }, 120'000));
        EXPECT_EQ(model.message.get(), std::nullopt);
    };
    view->styleControls()->sizeMenu()->onChoose(1);
    const StoreSize* store = StoreSize::find(model.project.get().style.storeSizeID);
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->requiresH264At30());
    exportNow();
    std::vector<std::filesystem::path> files = filesIn(exports, ".mov");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].filename().string().find(store->exportSuffix()), std::string::npos) << files[0];
    MovieProbe sized = MovieProbe::read(files[0]);
    EXPECT_EQ(sized.codec, "h264");
    EXPECT_EQ(sized.frameRate, "30/1");
    EXPECT_EQ(sized.width, store->width);
    EXPECT_EQ(sized.height, store->height);
    EXPECT_NEAR(sized.duration, end - start, 1.0 / 30 + 0.005);
    EXPECT_EQ(sized.frames, std::lround((end - start) * 30));

    view->styleControls()->sizeMenu()->onChoose(0);
    exportNow();
    files = filesIn(exports, ".mov");
    ASSERT_EQ(files.size(), 2u) << "the second export is a file of its own";
    std::filesystem::path plainFile =
        files[0].filename().string().find(store->exportSuffix()) == std::string::npos ? files[0] : files[1];
    MovieProbe plain = MovieProbe::read(plainFile);
    EXPECT_EQ(plain.codec, "hevc");
    EXPECT_LT(plain.width, plain.height) << "the phone stands upright in its fitted canvas";
    EXPECT_NEAR(plain.duration, end - start, 0.045);
    ASSERT_FALSE(plain.times.empty());
    EXPECT_LT(plain.times.front(), 0.005) << "the frame shown at the trim's start opens the export";
    EditorWindow::find(project.id)->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A store button on the Capture tab saves the last still at every screenshot size of that store,
// each decoding back at exactly its size.
TEST_F(StudioPanelFixture, AStoreButtonSavesTheLastStillAtEveryOneOfItsSizes) {
    StudioPanel panel(studio, nullptr);
    panel.resize(320, 760);
    panel.show();
    CapturePane& capture = *panel.capture();
    capture.screenshotButton()->click();
    ASSERT_TRUE(settleUntil([&] { return !studio.isCapturing.get() && studio.framedStill.get(); }));
    std::size_t stills = filesIn(scratch.path(), ".png").size();

    auto buttons = capture.storeRow()->findChildren<PaneButton*>();
    auto play = std::find_if(buttons.begin(), buttons.end(),
                             [](PaneButton* button) { return button->text() == "Google Play"; });
    ASSERT_NE(play, buttons.end());
    (*play)->click();
    std::vector<StoreSize> sizes = StoreSize::screenshots(StoreSize::Store::googlePlay);
    ASSERT_TRUE(settleUntil([&] { return studio.message.get().has_value(); }, 120'000));
    EXPECT_EQ(studio.message.get(), fmt::format("Saved {} Google Play sizes.", sizes.size()));

    std::vector<std::filesystem::path> files = filesIn(scratch.path(), ".png");
    ASSERT_EQ(files.size(), stills + sizes.size());
    for (const StoreSize& size : sizes) {
        auto file = std::find_if(files.begin(), files.end(), [&](const std::filesystem::path& each) {
            return each.filename().string().rfind(size.storeSetName(), 0) == 0;
        });
        ASSERT_NE(file, files.end()) << size.storeSetName();
        QImage picture(QString::fromStdString(file->string()));
        EXPECT_EQ(picture.size(), QSize(size.width, size.height)) << *file;
        EXPECT_FALSE(picture.hasAlphaChannel()) << "store stills are opaque";
    }
}

TEST(CaptureThumbnailPanel, ShowsThePictureWithItsDetailAndButtonsUnderThePointer) {
    test::qtApplication();
    LoopMainExecutor main;
    VirtualClock clock;
    CaptureThumbnail thumbnail(main.executor(), clock);
    CaptureThumbnailPanel panel(thumbnail);
    thumbnail.setPanel(&panel);
    QImage framed = imageOf(StillFramer::frame(phoneScreen(), FrameStyle{}, ControlDeviceKind::simulator));
    thumbnail.show(rasterOf(framed), "/tmp/Capture.png",
                   QStringLiteral("%1 x %2").arg(framed.width()).arg(framed.height()).toStdString(), nullptr);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.width(), 172);
    ASSERT_TRUE(test::settleOnScreen(panel)) << "the window never came on screen";
    // As if the pointer rested on it (the offscreen pointer is elsewhere, so only now).
    thumbnail.setHovering(true);
    test::screenshot(panel, QStringLiteral("studio-capture-thumbnail"));
    thumbnail.dismiss();
    main.poll(); // the fade's wait begins
    clock.advance(500ms);
    main.poll();
    EXPECT_FALSE(panel.isVisible()) << "ordered out after the fade";
    thumbnail.setPanel(nullptr);
}

// The thumbnail comes in from the right edge, fading and growing from 0.9 on the gentle spring, and
// leaves the same way (only fading under reduced motion); its buttons fade and grow from 0.8 on the
// quick spring under the pointer; a new status text cross-fades in; while the capture is being
// prepared its spinner turns.
TEST(CaptureThumbnailPanel, ComesAndGoesWithItsMotionAndSpinsWhilePreparing) {
    test::qtApplication();
    MotionValue::setInstant(false);
    struct Restore {
        ~Restore() {
            MotionValue::setInstant(true);
            ReducedMotion::force(std::nullopt);
        }
    } restore;
    LoopMainExecutor main;
    VirtualClock clock;
    CaptureThumbnail thumbnail(main.executor(), clock);
    CaptureThumbnailPanel panel(thumbnail);
    thumbnail.setPanel(&panel);
    double now = 100;
    panel.contentMotion().setClock([&] { return now; });
    panel.buttonsMotion().setClock([&] { return now; });
    panel.detailMotion().setClock([&] { return now; });
    auto advance = [&](double seconds) {
        now += seconds;
        panel.contentMotion().step();
        panel.buttonsMotion().step();
        panel.detailMotion().step();
        test::settle();
    };
    QImage framed = imageOf(StillFramer::frame(phoneScreen(), FrameStyle{}, ControlDeviceKind::simulator));
    for (bool reduced : {false, true}) {
        ReducedMotion::force(reduced);
        thumbnail.show(rasterOf(framed), std::nullopt, "Preparing", nullptr);
        EXPECT_TRUE(panel.isSpinning()) << "no file yet: the spinner turns";
        advance(0.06);
        StageMotion::Look coming = panel.contentLook();
        EXPECT_GT(coming.opacity, 0.05) << reduced;
        EXPECT_LT(coming.opacity, 0.95) << reduced;
        if (reduced) {
            EXPECT_EQ(coming.scale, 1);
        } else {
            EXPECT_GT(coming.scale, 0.9);
            EXPECT_LT(coming.scale, 0.99);
            test::screenshot(panel, QStringLiteral("studio-capture-thumbnail-coming"));
        }
        advance(2);
        EXPECT_EQ(panel.contentLook(), StageMotion::Look{});
        thumbnail.complete("/tmp/Capture.mov", "30 fps");
        EXPECT_FALSE(panel.isSpinning());
        advance(0.04);
        EXPECT_GT(panel.detailMotion().value(), 0.05) << "the new text cross-fades with the old";
        EXPECT_LT(panel.detailMotion().value(), 0.95);
        advance(2);
        EXPECT_EQ(panel.detailMotion().value(), 1);

        thumbnail.setHovering(true);
        advance(0.04);
        EXPECT_GT(panel.buttonsLook().opacity, 0.05) << reduced;
        EXPECT_LT(panel.buttonsLook().opacity, 0.95) << reduced;
        EXPECT_LT(panel.buttonsLook().scale, reduced ? 1.001 : 0.99);
        advance(2);
        EXPECT_EQ(panel.buttonsLook(), StageMotion::Look{});
        thumbnail.setHovering(false);
        advance(2);

        thumbnail.dismiss();
        advance(0.06);
        EXPECT_GT(panel.contentLook().opacity, 0.05) << "it fades out where it stood, not at once";
        advance(2);
        EXPECT_EQ(panel.contentLook().opacity, 0);
        main.poll();
        clock.advance(500ms);
        main.poll();
    }
    thumbnail.setPanel(nullptr);
}

} // namespace studioPanelTests
} // namespace obrisk
