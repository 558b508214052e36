// The Wi-Fi guide of an iPhone row over a real hub (its records in an in-memory secret store, its
// adverts handed in by the test) and a stand-in bridge for pairing. Set OBRISK_KEEP_PICTURES to a
// folder to keep pictures of the guide before pairing and once the phone is found over Wi-Fi.

#include "App/Kit/DeviceDialog.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/DeviceState/Views/PairWifiSheet.h"
#include "App/Panels/DeviceState/Views/WifiGuideView.h"
#include "App/Panes/Views/HudViews.h"
#include "Devices/iPhone/Wifi/AuthTag.h"
#include "Devices/iPhone/Wifi/WifiHub.h"
#include "Platform/SecretStore/MemorySecretStore.h"
#include "QtTestApp.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Text.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <stdlib.h>

namespace obrisk {
namespace wifiGuideTest {

using namespace std::chrono_literals;

QStringList texts(QWidget& widget) {
    QStringList out;
    for (QLabel* label : widget.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&widget) && !label->text().isEmpty()) {
            out << label->text();
        }
    }
    return out;
}

bool shows(QWidget& widget, const QString& text) {
    const QStringList all = texts(widget);
    return std::any_of(all.begin(), all.end(), [&](const QString& shown) { return shown.contains(text); });
}

PairedPhone::Bytes key(std::uint8_t seed) {
    PairedPhone::Bytes irk(16);
    for (std::size_t i = 0; i < irk.size(); ++i) {
        irk[i] = static_cast<std::uint8_t>(seed * 3 + i);
    }
    return irk;
}

struct GuideScene {
    GuideScene() {
        test::qtApplication();
        char name[] = "/tmp/obrisk-wifi-guide.XXXXXX";
        folder = ::mkdtemp(name);
    }
    ~GuideScene() {
        guides.clear();
        hub.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    void paired(const std::string& udid, const std::string& phoneName, std::uint8_t seed) {
        const PairedPhone record{.udid = udid,
                                 .name = phoneName,
                                 .identifier = "id",
                                 .hostName = "host",
                                 .record = {1},
                                 .irk = key(seed),
                                 .pairedAt = 1};
        const std::string json = record.toJSON().encoded();
        secrets->write(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()), udid);
    }
    WifiHub& make() {
        hub = std::make_unique<WifiHub>(secrets, nullptr, main, io.executor(), tools,
                                        WifiHub::Options{.bridge = [this] {
                                            return std::optional<std::filesystem::path>(folder / "bridge");
                                        }});
        return *hub;
    }
    // The phone with this key advertises on the network.
    void advertises(std::uint8_t seed, const std::string& service = "phone") {
        const AuthTag::Tag tag = AuthTag::compute(key(seed), "advert-id");
        hub->apply({WifiBeacon{.service = service,
                               .identifier = "advert-id",
                               .authTag = text::base64(std::span<const std::uint8_t>(tag.data(), tag.size())),
                               .endpoint = std::nullopt}});
    }
    WifiGuideView& guide(WifiPhone phone) {
        guides.push_back(
            std::make_unique<WifiGuideView>(std::move(phone), *hub, main.executor(), [this] { ++changed; }));
        guides.back()->setFixedWidth(PairWifiSheet::sheetWidth - 40);
        guides.back()->adjustSize();
        return *guides.back();
    }
    // Runs what the last change posted, however long a loaded machine takes: the hub's work on the
    // main loop and the toolkit's events, round after round until neither has more, then the
    // deletion of the widgets a redraw let go.
    void settle() {
        do {
            test::settleLayouts();
        } while (main.poll() > 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void keep(QWidget& widget, const char* name) {
        const char* folderName = std::getenv("OBRISK_KEEP_PICTURES");
        if (folderName == nullptr) {
            return;
        }
        auto* backdrop = new QWidget;
        backdrop->setAutoFillBackground(true);
        QPalette palette = backdrop->palette();
        palette.setColor(QPalette::Window, ShellStyle::windowBackground());
        backdrop->setPalette(palette);
        auto* layout = new QVBoxLayout(backdrop);
        layout->setContentsMargins(20, 20, 20, 20);
        widget.setParent(backdrop);
        layout->addWidget(&widget);
        backdrop->setFixedWidth(PairWifiSheet::sheetWidth);
        backdrop->adjustSize();
        // Shown, as the person sees it: every nested layout has placed its widgets.
        backdrop->show();
        QCoreApplication::processEvents();
        backdrop->resize(PairWifiSheet::sheetWidth, backdrop->heightForWidth(PairWifiSheet::sheetWidth));
        QCoreApplication::processEvents();
        backdrop->grab().save(QString::fromStdString((std::filesystem::path(folderName) / name).string()));
        widget.setParent(nullptr);
        delete backdrop;
    }

    std::filesystem::path folder;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    LoopMainExecutor main;
    ExecutorPool io{1};
    Tools tools{ToolPaths::forProcess()};
    std::unique_ptr<WifiHub> hub;
    std::vector<std::unique_ptr<WifiGuideView>> guides;
    int changed = 0;
};

const WifiPhone plugged{.udid = "U1", .name = "Ana's iPhone", .detail = "iOS 18.2", .cable = true};

TEST(WifiGuideView, ShowsStepsUntilTheDeviceIsFoundThenOnlyTheFoundBlock) {
    GuideScene scene;
    scene.paired("U2", "Ben's iPhone", 2);
    scene.make();

    WifiGuideView& unplugged = scene.guide({.udid = "U9", .name = "Cid's iPad", .isIPad = true});
    EXPECT_TRUE(shows(unplugged, "Set up Wi-Fi"));
    EXPECT_TRUE(shows(unplugged, "Already paired with this computer?"));
    EXPECT_TRUE(shows(unplugged, "blocks local network discovery (mDNS)"));
    ASSERT_NE(unplugged.actionButton(), nullptr);
    EXPECT_EQ(unplugged.actionButton()->text(), "Pair for Wi-Fi");
    EXPECT_FALSE(unplugged.actionButton()->isEnabled()) << "no cable: nothing to pair over";
    EXPECT_NE(unplugged.checkButton(), nullptr);

    WifiGuideView& ready = scene.guide({.udid = "U7", .name = "Dee's iPhone", .hasReadyWifiRoute = true});
    EXPECT_TRUE(shows(ready, "Found over Wi-Fi"));
    EXPECT_EQ(ready.actionButton(), nullptr) << "no stored pairing: nothing to forget";
    EXPECT_EQ(ready.checkButton(), nullptr);

    WifiGuideView& ben = scene.guide({.udid = "U2", .name = "Ben's iPhone"});
    EXPECT_TRUE(shows(ben, "Wi-Fi connection"));
    EXPECT_FALSE(shows(ben, "Found over Wi-Fi")) << "paired but not seen on this network";
    scene.advertises(2);
    scene.settle();
    EXPECT_TRUE(shows(ben, "Found over Wi-Fi")) << "the advert redraws the guide";
    ASSERT_NE(ben.actionButton(), nullptr);
    EXPECT_EQ(ben.actionButton()->text(), QString::fromUtf8("Forget Obrisk Pairing\u2026"));
    EXPECT_EQ(ben.checkButton(), nullptr);
    scene.keep(ben, "wifi-guide-found.png");
}

// How far the darkest or brightest pixel of `label`, as drawn in `picture` of `root`, stands from
// the label's most common pixel (its background), in grey levels.
int inkOf(const QImage& picture, QWidget& root, const QLabel& label) {
    const QRect box(label.mapTo(&root, QPoint(0, 0)), label.size());
    std::map<int, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            ++counts[qGray(picture.pixel(x, y))];
        }
    }
    const int background = std::max_element(counts.begin(), counts.end(), [](auto a, auto b) {
                               return a.second < b.second;
                           })->first;
    int most = 0;
    for (const auto& [grey, count] : counts) {
        most = std::max(most, std::abs(grey - background));
    }
    return most;
}

// A step still to come is drawn at 60 % as a whole row, its words too, where a current one is whole.
TEST(WifiGuideView, AStepStillToComeIsFaintAsAWhole) {
    GuideScene scene;
    scene.make();
    WifiGuideView& guide = scene.guide({.udid = "U9", .name = "Cid's iPad", .isIPad = true});
    guide.show();
    scene.settle();
    const QImage picture = test::screenshot(guide, "wifi-guide-waiting-steps");
    auto detail = [&](const char* words) -> QLabel& {
        for (QLabel* label : guide.findChildren<QLabel*>()) {
            if (label->text().startsWith(QString::fromUtf8(words))) {
                return *label;
            }
        }
        ADD_FAILURE() << words;
        return *guide.findChild<QLabel*>();
    };
    const int current = inkOf(picture, guide, detail("Connect this device"));
    const int waiting = inkOf(picture, guide, detail("Unlock the device after connecting"));
    ASSERT_GT(current, 40);
    EXPECT_NEAR(static_cast<double>(waiting) / current, 0.6, 0.08) << waiting << " of " << current;
}

TEST(WifiGuideView, PairingShowsTheBridgesWordsUntilCheckedAndAPairedPhoneIsFoundAtOnce) {
    GuideScene scene;
    scene.make();
    WifiGuideView& guide = scene.guide(plugged);
    scene.keep(guide, "wifi-guide-before-pairing.png");
    ASSERT_TRUE(guide.actionButton()->isEnabled());

    std::ofstream(scene.folder / "bridge")
        << "#!/bin/sh\necho 'The phone said no to this pairing.' >&2\nexit 1\n";
    std::filesystem::permissions(scene.folder / "bridge", std::filesystem::perms::owner_all);
    QTest::mouseClick(guide.actionButton(), Qt::LeftButton);
    EXPECT_TRUE(guide.own()->working.get());
    EXPECT_EQ(guide.actionButton()->text(), QString::fromUtf8("Pairing\u2026"));
    EXPECT_FALSE(guide.checkButton()->isEnabled());
    ASSERT_TRUE(scene.main.runUntil([&] { return !guide.own()->working.get(); }, 20s));
    scene.settle();
    EXPECT_TRUE(shows(guide, "The phone said no to this pairing."));
    EXPECT_EQ(scene.changed, 0);
    QTest::mouseClick(guide.checkButton(), Qt::LeftButton);
    scene.settle();
    EXPECT_FALSE(shows(guide, "The phone said no to this pairing.")) << "Check Connection clears the problem";
    EXPECT_EQ(scene.changed, 1);

    scene.advertises(5); // the phone's advert is already on the network
    std::ofstream(scene.folder / "bridge")
        << "#!/bin/sh\necho '{\"identifier\":\"i\",\"name\":\"h\",\"record\":\"01\","
           "\"irk\":\""
        << text::hex(key(5)) << "\"}'\n";
    QTest::mouseClick(guide.actionButton(), Qt::LeftButton);
    ASSERT_TRUE(scene.main.runUntil([&] { return !guide.own()->working.get(); }, 20s));
    scene.settle();
    EXPECT_EQ(scene.changed, 2);
    EXPECT_TRUE(shows(guide, "Found over Wi-Fi"));
    scene.keep(guide, "wifi-guide-paired.png");
}

// On screen, the drawing moves to each new state on the gentle spring (linear 0.12 s under reduced
// motion), and a problem fades in as it comes and out as it goes.
TEST(WifiGuideView, TheDrawingAndTheProblemMoveAsTheStateChanges) {
    test::qtApplication();
    MotionValue::setInstant(false);
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "spring");
        ReducedMotion::force(reduced);
        GuideScene scene;
        scene.paired("U2", "Ben's iPhone", 2);
        scene.make();
        WifiGuideView& ben = scene.guide({.udid = "U2", .name = "Ben's iPhone", .cable = true});
        ben.show();
        double now = 0;
        ben.wirelessMotion().setClock([&now] { return now; });
        EXPECT_EQ(ben.cableMotion().value(), 1) << "a guide first shows its state as it is";
        EXPECT_EQ(ben.wirelessMotion().value(), 0);
        scene.advertises(2);
        scene.settle();
        now = 0.06;
        ben.wirelessMotion().step();
        EXPECT_NEAR(ben.wirelessMotion().value(),
                    reduced ? 0.5 : StageMotion::progress(StageMotion::gentle, false, 0.06), 1e-9)
            << "found over Wi-Fi: the mark comes in";
        now = 2;
        ben.wirelessMotion().step();
        EXPECT_EQ(ben.wirelessMotion().value(), 1);

        WifiGuideView& ana = scene.guide(plugged);
        ana.show();
        // The fades run on the toolkit's own time: each is looked at as the change makes it, before
        // the loop runs, since a loaded machine may run a whole fade within one turn of it.
        ana.own()->failure.set(WifiFailure::other("The phone said no."));
        ASSERT_NE(ana.problemBox(), nullptr);
        auto* fading = qobject_cast<QGraphicsOpacityEffect*>(ana.problemBox()->graphicsEffect());
        ASSERT_NE(fading, nullptr) << "the problem fades in";
        EXPECT_LT(fading->opacity(), 1);
        scene.settle();
        const QSize box = ana.problemBox()->size();
        ana.own()->failure.set(std::nullopt);
        // The picture type has no meta-object of its own, so it is told apart by its type.
        const QObjectList children = ana.children();
        EXPECT_EQ(std::count_if(children.begin(), children.end(),
                                [&](const QObject* child) {
                                    const auto* picture = dynamic_cast<const FadingPicture*>(child);
                                    return picture != nullptr && picture->size() == box;
                                }),
                  1)
            << "the problem that goes fades out where it stood";
        scene.settle();
        EXPECT_EQ(ana.problemBox(), nullptr);
    }
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
}

TEST(WifiGuideView, TheForgetConfirmationFollowsTheLastRowAskedAndARefusalKeepsThePairing) {
    GuideScene scene;
    scene.paired("U1", "Ana's iPhone", 1);
    scene.paired("U2", "Ben's iPhone", 2);
    scene.make();
    WifiGuideView& ana = scene.guide({.udid = "U1", .name = "Ana's iPhone", .hasReadyWifiRoute = true});
    WifiGuideView& ben = scene.guide({.udid = "U2", .name = "Ben's iPhone", .hasReadyWifiRoute = true});

    QTest::mouseClick(ana.actionButton(), Qt::LeftButton);
    scene.settle();
    ASSERT_NE(ana.confirmation(), nullptr);
    EXPECT_TRUE(shows(
        ana,
        "Remove Obrisk's saved pairing for Ana's iPhone? This keeps the system pairing of this computer."));
    QTest::mouseClick(ben.actionButton(), Qt::LeftButton);
    scene.settle();
    EXPECT_EQ(ana.confirmation(), nullptr) << "one confirmation at a time";
    ASSERT_NE(ben.confirmation(), nullptr);

    scene.secrets->refuseRemovals = true;
    auto* confirm = static_cast<HudConfirm*>(ben.confirmation());
    QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
    scene.settle();
    EXPECT_EQ(ben.confirmation(), nullptr);
    EXPECT_TRUE(scene.hub->isPaired("U2")) << "a refused removal keeps the record";
    EXPECT_EQ(scene.changed, 1);

    scene.secrets->refuseRemovals = false;
    QTest::mouseClick(ben.actionButton(), Qt::LeftButton);
    scene.settle();
    QTest::mouseClick(static_cast<HudConfirm*>(ben.confirmation())->confirmButton(), Qt::LeftButton);
    scene.settle();
    EXPECT_FALSE(scene.hub->isPaired("U2"));
    EXPECT_TRUE(scene.secrets->read("U2") == std::nullopt) << "forgetting removes the secret";
    EXPECT_EQ(ben.actionButton(), nullptr) << "a ready route without a record offers nothing";
}

TEST(WifiGuideView, TheSheetShowsOneGuidePerRowAboveTheAndroidForm) {
    GuideScene scene;
    scene.make();
    PairWifiSheet::Options options;
    options.showsAndroid = true;
    options.iphones =
        WifiGuideView::forRows({plugged, {.udid = "U2", .name = "Ben's iPad", .isIPad = true}}, *scene.hub,
                               scene.main.executor(), [&scene] { ++scene.changed; });
    PairWifiSheet sheet(scene.main.executor(), std::move(options), nullptr);
    std::vector<WifiGuideView*> guides;
    for (QWidget* child : sheet.findChildren<QWidget*>()) {
        if (auto* guide = dynamic_cast<WifiGuideView*>(child)) {
            guides.push_back(guide);
        }
    }
    ASSERT_EQ(guides.size(), 2u);
    EXPECT_EQ(guides[0]->phone().udid, "U1");
    EXPECT_EQ(guides[1]->phone().udid, "U2");
    EXPECT_EQ(sheet.heading()->text(), "Android phones");
    QTest::mouseClick(guides[1]->checkButton(), Qt::LeftButton);
    EXPECT_EQ(scene.changed, 1) << "a guide's change runs the sheet's action";
    scene.keep(sheet, "wifi-pairing-sheet.png");
}

// Four guides above the form are taller than the screen: the guides scroll and the sheet's own
// buttons stay on it.
TEST(WifiGuideView, ASheetTallerThanTheScreenScrollsItsGuidesAndKeepsItsButtons) {
    GuideScene scene;
    scene.make();
    PairWifiSheet::Options options;
    options.showsAndroid = true;
    std::vector<WifiPhone> phones;
    for (const char* udid : {"U1", "U2", "U3", "U4"}) {
        phones.push_back({.udid = udid, .name = std::string("Phone ") + udid});
    }
    options.iphones = WifiGuideView::forRows(phones, *scene.hub, scene.main.executor(), {});
    PairWifiSheet sheet(scene.main.executor(), std::move(options), nullptr);
    const int screen = QGuiApplication::primaryScreen()->availableGeometry().height();
    sheet.adjustSize();
    sheet.show();
    QCoreApplication::processEvents();
    EXPECT_LE(sheet.height(), screen) << "the sheet fits the screen";
    auto* scroll = sheet.findChild<QScrollArea*>(QStringLiteral("PairWifiSheetScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height()) << "the guides scroll";
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    auto* close = sheet.findChild<PaneButton*>();
    ASSERT_NE(close, nullptr);
    EXPECT_FALSE(scroll->isAncestorOf(close)) << "the buttons stay below the scrolling part";
    scene.keep(sheet, "wifi-pairing-sheet-four-phones.png");
}

} // namespace wifiGuideTest
} // namespace obrisk
