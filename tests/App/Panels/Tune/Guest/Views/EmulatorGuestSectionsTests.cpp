// The guest CPU and guest memory sections as a person sees them, over the central model with a
// scripted emulator service: what shows before the first read, while it runs, with a report (in the
// locale's numbers) and after a failed refresh.

#include "App/Panels/Tune/Guest/Views/EmulatorGuestCPUSection.h"
#include "App/Panels/Tune/Guest/Views/EmulatorGuestMemorySection.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/StageCards.h"
#include "App/Panels/PanelFixture.h"
#include "App/Panels/Tune/Guest/ScriptedGuestReadings.h"
#include "App/Panels/Tune/Guest/Views/GuestDisclosure.h"
#include "App/Panels/Tune/Guest/Views/GuestValueRow.h"
#include "App/Panels/Tune/TuneServices.h"

#include <QLocale>

namespace obrisk {
namespace {

using modeltest::emulatorRow;

const std::string memoryReport = R"({"total_bytes":4294967296,"free_bytes":1610612736,"zram_bytes":268435456,
    "groups":[{"processes":[{"pid":812,"name":"system_server","pss_bytes":314572800},
                            {"pid":300,"name":"com.android.systemui","pss_bytes":209715200}]}]})";

// The rows as "label = value".
std::vector<std::string> shown(const std::vector<GuestValueRow*>& rows) {
    std::vector<std::string> lines;
    for (const GuestValueRow* row : rows) {
        EXPECT_TRUE(row->isVisible()) << row->label().toStdString();
        lines.push_back((row->label() + " = " + row->value()).toStdString());
    }
    return lines;
}

template <class Section>
class GuestSectionTest : public PanelFixture<Section> {
protected:
    ~GuestSectionTest() override {
        QLocale::setDefault(QLocale::c());
        for (auto& call : guest->calls) {
            call.answer.settle(ScriptedGuestReadings::failure("test over"));
        }
        this->settle();
    }

    std::unique_ptr<Section> makeSection() {
        return this->showPanel({320, 420}, this->model->main(), TuneServices{.emulators = guest},
                               emulatorRow("Pixel_8", "emulator-5554"));
    }
    // Presses the section's button and answers its read with `outcome`.
    void readWith(Section& section, ScriptedGuestReadings::Outcome outcome) {
        section.readButton()->click();
        this->settle();
        ASSERT_FALSE(guest->calls.empty());
        guest->answer(guest->calls.size() - 1, std::move(outcome));
        this->settle();
    }

    std::shared_ptr<ScriptedGuestReadings> guest = std::make_shared<ScriptedGuestReadings>();
};

using CPUSectionTest = GuestSectionTest<EmulatorGuestCPUSection>;
using MemorySectionTest = GuestSectionTest<EmulatorGuestMemorySection>;

// Closed and unread at first; while the read runs the button waits beside the indicator; the report
// shows the used share and the first five threads with one fraction digit, in the locale's numbers.
TEST_F(CPUSectionTest, AReadShowsTheShareInUseAndTheFirstFiveThreads) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto section = makeSection();
    EXPECT_FALSE(section->disclosure()->isExpanded());
    EXPECT_FALSE(section->readButton()->isVisible());
    section->disclosure()->header()->click();
    settle();
    EXPECT_TRUE(section->note()->isVisible());
    EXPECT_EQ(section->note()->text(),
              "100% is one guest core. QEMU\u2019s host CPU is measured separately.");
    EXPECT_EQ(section->readButton()->text(), "Read guest CPU");
    EXPECT_TRUE(section->readButton()->isEnabled());
    EXPECT_FALSE(section->progress()->isVisible());
    EXPECT_FALSE(section->errorLine()->isVisible());
    EXPECT_TRUE(section->rows().empty());
    EXPECT_TRUE(guest->calls.empty()) << "opening the section reads nothing";

    section->readButton()->click();
    settle();
    ASSERT_EQ(guest->calls.size(), 1u);
    EXPECT_FALSE(section->readButton()->isEnabled());
    EXPECT_TRUE(section->progress()->isVisible());
    EXPECT_EQ(section->progress()->accessibleName(), "Reading guest CPU");

    guest->answer(0, ScriptedGuestReadings::report(ScriptedGuestReadings::sixThreads));
    settle();
    EXPECT_FALSE(section->progress()->isVisible());
    EXPECT_TRUE(section->readButton()->isEnabled());
    EXPECT_EQ(section->readButton()->text(), "Refresh guest CPU");
    EXPECT_THAT(shown(section->rows()),
                ::testing::ElementsAre("Guest CPU used = 37% of 400%", "system_server = 12.3%",
                                       "<pre-initialized> = 10.0%", "surfaceflinger = 4.0%",
                                       "RenderThread = 2.5%", "binder:812_3 = 1.3%"));

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    readWith(*section, ScriptedGuestReadings::report(ScriptedGuestReadings::sixThreads));
    ASSERT_GE(section->rows().size(), 2u);
    EXPECT_EQ(section->rows()[1]->value(), "12,3%");
}

// A failed refresh removes the old figures, shows the failure in red and offers a read again.
TEST_F(CPUSectionTest, AFailedRefreshLeavesOnlyTheFailure) {
    auto section = makeSection();
    section->disclosure()->setExpanded(true);
    readWith(*section, ScriptedGuestReadings::report(ScriptedGuestReadings::sixThreads));
    ASSERT_FALSE(section->rows().empty());

    readWith(*section, ScriptedGuestReadings::failure("The emulator CPU report exceeds 128 KiB."));
    EXPECT_TRUE(section->rows().empty());
    EXPECT_TRUE(section->errorLine()->isVisible());
    EXPECT_TRUE(section->errorLine()->isError());
    EXPECT_EQ(section->errorLine()->text(), "The emulator CPU report exceeds 128 KiB.");
    EXPECT_EQ(section->readButton()->text(), "Read guest CPU");
}

// The heading carries the button; the values come with the report, the swap only when the guest has
// one, and the process group (closed when it comes) with its rows; a failed refresh takes them all.
TEST_F(MemorySectionTest, AReadShowsTheTotalsAndTheLargestProcessesAndAFailedRefreshTakesThem) {
    auto section = makeSection();
    EXPECT_TRUE(section->readButton()->isVisible());
    EXPECT_EQ(section->readButton()->text(), "Read guest memory");
    EXPECT_EQ(section->note()->text(), "Guest memory is included in the emulator\u2019s host footprint.");
    EXPECT_FALSE(section->processGroup()->isVisible());
    EXPECT_TRUE(section->values().empty());
    EXPECT_TRUE(guest->calls.empty());

    section->readButton()->click();
    settle();
    EXPECT_FALSE(section->readButton()->isEnabled());
    EXPECT_TRUE(section->progress()->isVisible());
    EXPECT_EQ(section->progress()->accessibleName(), "Reading guest memory");
    guest->answer(0, ScriptedGuestReadings::report(memoryReport));
    settle();
    EXPECT_EQ(section->readButton()->text(), "Refresh guest memory");
    EXPECT_THAT(shown(section->values()),
                ::testing::ElementsAre("Guest RAM = 4.00 GiB", "Free and reclaimable = 1.50 GiB",
                                       "Compressed swap footprint = 256 MiB"));
    ASSERT_TRUE(section->processGroup()->isVisible());
    EXPECT_FALSE(section->processGroup()->isExpanded());
    section->processGroup()->header()->click();
    settle();
    EXPECT_THAT(shown(section->processRows()),
                ::testing::ElementsAre("system_server = 300 MiB", "com.android.systemui = 200 MiB"));

    readWith(*section, ScriptedGuestReadings::report(R"({"total_bytes":1073741824,"free_bytes":1048576,
        "groups":[]})"));
    EXPECT_THAT(shown(section->values()),
                ::testing::ElementsAre("Guest RAM = 1.00 GiB", "Free and reclaimable = 1 MiB"));
    EXPECT_TRUE(section->processGroup()->isVisible()) << "an empty group still shows";
    EXPECT_FALSE(section->processGroup()->isExpanded()) << "it comes back closed";
    EXPECT_TRUE(section->processRows().empty());

    readWith(*section, ScriptedGuestReadings::failure("Guest memory requires a running Android emulator."));
    EXPECT_TRUE(section->values().empty());
    EXPECT_FALSE(section->processGroup()->isVisible());
    EXPECT_TRUE(section->errorLine()->isVisible());
    EXPECT_EQ(section->errorLine()->text(), "Guest memory requires a running Android emulator.");
    EXPECT_EQ(section->readButton()->text(), "Read guest memory");
}

} // namespace
} // namespace obrisk
