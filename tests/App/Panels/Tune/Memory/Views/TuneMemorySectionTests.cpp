// The memory section over the central model on the offscreen platform: it samples only while on
// screen and engaged, restarts with the device's readiness and fleet operation, offers a baseline
// once the runtime is steady (never while busy or settling), lists the processes, and reads a real
// stand-in emulator through the /proc accounting.

#include "App/Panels/Tune/Memory/Views/TuneMemorySection.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Panels/PanelFixture.h"
#include "App/Panels/Tune/Memory/ScriptedMemory.h"
#include "App/Panels/Tune/Memory/Views/MemoryValueRow.h"
#include "App/Panes/PaneGeometry.h"
#include "Runtime/ChildProcess.h"

#include <QAbstractButton>
#include <QLayout>
#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;
using namespace tunetest;

constexpr std::uint64_t mib = 1ull << 20;
constexpr std::uint64_t gib = 1ull << 30;

class TuneMemorySectionTest : public PanelFixture<TuneMemorySection> {
protected:
    bool engaged = true;
    Observable<int> paneChanges{0};
    std::shared_ptr<ScriptedMemory> service = std::make_shared<ScriptedMemory>();

    std::unique_ptr<TuneMemorySection> makeSection(DeviceTarget target,
                                                   std::optional<std::string> busy = std::nullopt) {
        return makeSection(TuneServices{.memory = service}, std::move(target), std::move(busy));
    }
    std::unique_ptr<TuneMemorySection> makeSection(const TuneServices& services, DeviceTarget target,
                                                   std::optional<std::string> busy = std::nullopt) {
        PaneEngagement engagement{
            .isEngaged = [this] { return engaged; },
            .watch =
                [this](std::function<void()> changed) {
                    return paneChanges.observe([changed = std::move(changed)](int) { changed(); });
                },
        };
        return showPanel({320, 420}, TuneParts::of(*model), services, std::move(target), std::move(busy),
                         std::move(engagement));
    }
    void engage(bool on) {
        engaged = on;
        paneChanges.set(paneChanges.get() + 1);
        settle();
    }
    // The next samples, 4 seconds apart.
    void sampleAgain(int times = 1) {
        for (int i = 0; i < times; ++i) {
            harness.advance(TuneMemory::interval);
            test::settleLayouts();
        }
    }
    static std::vector<QString> values(const TuneMemorySection& section) {
        return {section.metricRow(0)->text(), section.metricRow(1)->text(), section.metricRow(2)->text()};
    }
};

// Nothing is sampled while the pane is not engaged or the section is off screen, and the state is
// kept meanwhile; a new run starts from "Unavailable" until its first sample returns.
TEST_F(TuneMemorySectionTest, ItSamplesOnlyWhileEngagedAndOnScreenAndEachRunStartsAfresh) {
    engaged = false;
    service->answers = {
        ScriptedMemory::answer(sampleOf(300 * mib, group({40 * mib, std::nullopt}, "helper"), group({gib})))};
    auto section = makeSection(simulatorRow("SIM-1", "iPhone 16"));
    EXPECT_EQ(section->samplingKey(), std::nullopt);
    EXPECT_TRUE(service->asked.empty());
    EXPECT_EQ(values(*section),
              (std::vector<QString>{"Obrisk, Unavailable", "Obrisk child processes, Unavailable",
                                    "Simulator processes, Unavailable"}));
    EXPECT_EQ(section->metricRow(2)->value()->palette().color(QPalette::WindowText), ShellStyle::secondary());

    OneShot<> gate = service->holdNext();
    engage(true);
    EXPECT_EQ(section->samplingKey(), "SIM-1:true:");
    ASSERT_EQ(service->asked.size(), 1u);
    EXPECT_EQ(section->metricRow(0)->text(), "Obrisk, Unavailable") << "until the first sample returns";
    gate.settle();
    settle();
    EXPECT_EQ(values(*section),
              (std::vector<QString>{"Obrisk, 300 MiB", "Obrisk child processes, 40 MiB, 1 unavailable",
                                    "Simulator processes, 1.00 GiB"}));
    EXPECT_TRUE(section->metricRow(1)->missing()->isVisible());
    EXPECT_FALSE(section->metricRow(2)->missing()->isVisible());
    EXPECT_EQ(section->metricRow(2)->value()->palette().color(QPalette::WindowText), ShellStyle::primary());
    EXPECT_EQ(section->scopeNote()->text(),
              "Physical footprint for the app, its child processes and this runtime. "
              "Shared host services are not counted.");
    sampleAgain();
    EXPECT_EQ(service->asked.size(), 2u);

    section->hide();
    settle();
    EXPECT_EQ(section->samplingKey(), std::nullopt);
    sampleAgain(3);
    EXPECT_EQ(service->asked.size(), 2u) << "a collapsed pane samples nothing";
    EXPECT_EQ(section->memory().comparisonWindow().readings.size(), 2u) << "and keeps what it had";

    section->show();
    gate = service->holdNext();
    settle();
    EXPECT_EQ(service->asked.size(), 3u);
    EXPECT_EQ(section->metricRow(2)->text(), "Simulator processes, Unavailable");
    EXPECT_TRUE(section->memory().comparisonWindow().readings.empty());
    gate.settle();
    settle();
    EXPECT_EQ(section->metricRow(2)->text(), "Simulator processes, 1.00 GiB");
    engage(false);
    EXPECT_EQ(section->samplingKey(), std::nullopt);
}

// Five steady readings offer a baseline; the change then reads against it, in the minus sign and
// binary units, and "Clear" takes the baseline and the change away.
TEST_F(TuneMemorySectionTest, ASteadyRuntimeGivesABaselineAndTheChangeFromIt) {
    service->answers = {
        ScriptedMemory::answer(sampleOf(300 * mib, group({40 * mib}, "helper"), group({gib})))};
    auto section = makeSection(emulatorRow("Pixel_8", "emulator-5554"));
    EXPECT_EQ(section->metricRow(2)->text(), "Emulator (QEMU), 1.00 GiB");
    EXPECT_FALSE(section->baselineButton()->isEnabled());
    EXPECT_TRUE(section->waitingNote()->isVisible());
    EXPECT_EQ(section->waitingNote()->text(), "Waiting for complete, steady memory readings.");
    EXPECT_FALSE(section->baselineRow()->isVisible());
    EXPECT_FALSE(section->clearButton()->isVisible());

    sampleAgain(4);
    ASSERT_TRUE(section->baselineButton()->isEnabled());
    EXPECT_FALSE(section->waitingNote()->isVisible());
    EXPECT_EQ(section->baselineButton()->text(), "Set baseline");
    section->baselineButton()->click();
    test::settleLayouts();
    EXPECT_TRUE(section->baselineRow()->isVisible());
    EXPECT_EQ(section->baselineRow()->text(), "Runtime baseline, 1.00 GiB");
    EXPECT_EQ(section->changeRow()->text(), "Change from baseline, 0 MiB");
    EXPECT_EQ(section->baselineButton()->text(), "Replace baseline");
    EXPECT_TRUE(section->clearButton()->isVisible());

    service->answers = {
        ScriptedMemory::answer(sampleOf(300 * mib, group({40 * mib}, "helper"), group({768 * mib})))};
    sampleAgain();
    EXPECT_FALSE(section->changeRow()->isVisible()) << "a reading out of step with the others";
    EXPECT_TRUE(section->baselineRow()->isVisible());
    EXPECT_FALSE(section->baselineButton()->isEnabled());
    sampleAgain(4);
    ASSERT_TRUE(section->changeRow()->isVisible());
    EXPECT_EQ(section->changeRow()->value()->text(), "\u2212256 MiB");
    EXPECT_EQ(section->changeRow()->value()->font().family(), ShellStyle::monospacedDigits(12).family());
    test::screenshot(*section, QStringLiteral("tune-memory-section"));

    section->clearButton()->click();
    test::settleLayouts();
    EXPECT_FALSE(section->baselineRow()->isVisible());
    EXPECT_FALSE(section->changeRow()->isVisible());
    EXPECT_FALSE(section->clearButton()->isVisible());
    EXPECT_EQ(section->baselineButton()->text(), "Set baseline");
}

// A fleet operation restarts the run: the values go on, the baseline stays, but nothing is compared
// until it ends; a failed sample meanwhile is an ordinary note until the next success.
TEST_F(TuneMemorySectionTest, WhileAFleetOperationRunsTheValuesGoOnButNothingIsCompared) {
    service->answers = {ScriptedMemory::answer(runtimeSample(gib))};
    auto section = makeSection(simulatorRow("SIM-1", "iPhone 16"));
    sampleAgain(4);
    section->baselineButton()->click();
    ASSERT_EQ(section->memory().baseline(), gib);

    service->answers = {ScriptedMemory::failure("/bin/ps exited 1: no listing"),
                        ScriptedMemory::answer(runtimeSample(gib + 64 * mib))};
    section->setBusy("updating services");
    settle();
    EXPECT_EQ(section->samplingKey(), "SIM-1:true:updating services");
    EXPECT_EQ(values(*section),
              (std::vector<QString>{"Obrisk, Unavailable", "Obrisk child processes, Unavailable",
                                    "Simulator processes, Unavailable"}));
    ASSERT_TRUE(section->errorNote()->isVisible());
    EXPECT_EQ(section->errorNote()->text(), "/bin/ps exited 1: no listing");
    EXPECT_FALSE(section->errorNote()->isError()) << "a sampling failure is an ordinary note";

    sampleAgain(5);
    EXPECT_FALSE(section->errorNote()->isVisible());
    EXPECT_EQ(section->metricRow(2)->text(), "Simulator processes, 1.06 GiB");
    EXPECT_TRUE(section->baselineRow()->isVisible()) << "the baseline survives the restart";
    EXPECT_FALSE(section->changeRow()->isVisible());
    EXPECT_FALSE(section->baselineButton()->isEnabled());
    EXPECT_TRUE(section->clearButton()->isEnabled());
    EXPECT_TRUE(section->waitingNote()->isVisible());

    section->setBusy(std::nullopt);
    settle();
    EXPECT_FALSE(section->changeRow()->isVisible()) << "the run starts over: five readings again";
    sampleAgain(4);
    EXPECT_EQ(section->changeRow()->value()->text(), "+64 MiB");
}

// A simulator that boots while the section is shown is compared only once a minute has passed,
// however steady its readings; one that shuts down shows no runtime and no waiting note.
TEST_F(TuneMemorySectionTest, ADeviceThatBootsWhileShownSettlesForAMinute) {
    service->answers = {ScriptedMemory::answer(sampleOf(300 * mib, {}, std::nullopt))};
    auto section = makeSection(simulatorRow("SIM-1", "iPhone 16", DeviceAvailability::stopped()));
    EXPECT_EQ(section->samplingKey(), "SIM-1:false:");
    EXPECT_EQ(section->metricRow(2)->text(), "Simulator processes, Unavailable");
    EXPECT_FALSE(section->waitingNote()->isVisible());

    service->answers = {ScriptedMemory::answer(runtimeSample(gib))};
    section->setTarget(simulatorRow("SIM-1", "iPhone 16"));
    settle();
    EXPECT_EQ(section->samplingKey(), "SIM-1:true:");
    sampleAgain(13); // 52 s
    EXPECT_FALSE(section->baselineButton()->isEnabled());
    EXPECT_TRUE(section->waitingNote()->isVisible());
    sampleAgain(2); // 60 s
    EXPECT_TRUE(section->baselineButton()->isEnabled());
    EXPECT_FALSE(section->waitingNote()->isVisible());
}

// The group opens on the person's click: the app's children only when it has some, the runtime
// whenever the sample found one, each process with its footprint and no missing count.
TEST_F(TuneMemorySectionTest, TheProcessesGroupListsTheChildrenAndTheRuntime) {
    service->answers = {
        ScriptedMemory::answer(sampleOf(300 * mib, group({12 * mib}, "helper"), group({gib, std::nullopt})))};
    auto section = makeSection(emulatorRow("Pixel_8", "emulator-5554"));
    EXPECT_FALSE(section->processesBox()->isVisible());
    EXPECT_TRUE(section->processLines().empty());
    section->processesToggle()->click();
    test::settleLayouts();
    EXPECT_TRUE(section->memory().showProcesses());
    EXPECT_EQ(section->processLines(),
              (std::vector<QString>{"Obrisk child processes", "helper-100, 12 MiB", "This runtime",
                                    "qemu-system-100, 1.00 GiB", "qemu-system-101, Unavailable"}));
    EXPECT_EQ(section->metricRow(2)->text(), "Emulator (QEMU), 1.00 GiB, 1 unavailable");

    service->answers = {ScriptedMemory::answer(sampleOf(300 * mib, {}, PerformanceMemory::Group{}))};
    sampleAgain();
    EXPECT_EQ(section->processLines(), (std::vector<QString>{"This runtime"}));
    section->processesToggle()->click();
    test::settleLayouts();
    EXPECT_FALSE(section->processesBox()->isVisible());
}

// The app's own process accounting through /proc, with a child of this test standing in for an
// emulator on console port 5994: it counts as the runtime, not among the app's children.
TEST_F(TuneMemorySectionTest, TheRealAccountingReadsAStandInEmulator) {
    ChildProcess emulator({.executable = "/bin/bash",
                           .arguments = {"-c", "exec -a /opt/testbed/qemu-system-x86_64 perl -e "
                                               "'my $x = \"y\" x 4000000; sleep 60' -- -avd Lab -port 5994"},
                           .output = ChildProcess::Output::none,
                           .ownGroup = true});
    auto section = makeSection(TuneServices::standard(AgentParts::of(*model), model->clock()),
                               emulatorRow("Lab", "emulator-5994"));
    section->processesToggle()->click();
    // perl may take a moment to start and build its four megabytes.
    const bool found = test::settleUntil([&] {
        harness.main.poll();
        const auto& sample = section->memory().sample();
        if (sample && sample->runtime && sample->runtime->bytes().value_or(0) > 4'000'000u) {
            return true;
        }
        // The next sample once this one has returned and the run sleeps.
        harness.clock.advanceToNext();
        return false;
    });
    ASSERT_TRUE(found);
    const PerformanceMemory::Sample& sample = *section->memory().sample();
    ASSERT_EQ(sample.runtime->processes.size(), 1u);
    EXPECT_EQ(sample.runtime->processes[0].id, emulator.pid());
    for (const auto& helper : sample.helpers.processes) {
        EXPECT_NE(helper.id, emulator.pid());
    }
    EXPECT_GT(sample.app.value_or(0), 0u);
    EXPECT_TRUE(section->metricRow(2)->text().startsWith("Emulator (QEMU), "))
        << section->metricRow(2)->text().toStdString();
    EXPECT_FALSE(section->metricRow(2)->text().contains("Unavailable"));
    const std::vector<QString> lines = section->processLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[lines.size() - 2], "This runtime");
    emulator.killAndReap();
}

// A row keeps one line within the Tune tab's column (a card less its margins) whatever its value:
// a note beside the value ("1 unavailable") shortens its label instead. Wider, the row pushed the
// whole column sideways past the card's edge; taller, it moved every section below it down and up
// again as readings brought and took the note, out from under a click.
TEST(MemoryValueRowTest, ANoteBesideTheValueKeepsTheRowOneLineWithinTheColumn) {
    test::qtApplication();
    constexpr int column = static_cast<int>(PaneColumnGeometry::cardWidth) - 2 * 14;
    MemoryValueRow plain(12);
    plain.setValue(QStringLiteral("Obrisk child processes"), QStringLiteral("40 MiB"), true);
    MemoryValueRow noted(12);
    noted.setValue(QStringLiteral("Obrisk child processes"), QStringLiteral("Unavailable"), false,
                   QStringLiteral("1 unavailable"));
    EXPECT_LE(noted.minimumSizeHint().width(), column);
    for (MemoryValueRow* row : {&plain, &noted}) {
        row->resize(column, row->heightForWidth(column));
        row->layout()->activate();
    }
    EXPECT_EQ(noted.height(), plain.height());
    EXPECT_EQ(noted.label()->text(), "Obrisk child processes") << "the label itself keeps all of it";
}

} // namespace
} // namespace obrisk
