// The guest CPU and guest memory sections' state over a scripted emulator service whose readings wait
// for the test: nothing reads until asked, what a report, a failure or an unreadable reply leaves,
// a refresh that drops the old report, and reads cancelled by a newer one or by the section going.

#include "App/Panels/Tune/Guest/EmulatorGuestCPUState.h"
#include "App/Panels/Tune/Guest/EmulatorGuestMemoryState.h"

#include "App/Model/ModelFixture.h"
#include "ScriptedGuestReadings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace obrisk {
namespace {

using modeltest::emulatorRow;
using Outcome = ScriptedGuestReadings::Outcome;
using Value = EmulatorGuestMemoryState::Value;

std::string text(std::string_view view) {
    return std::string(view);
}

// The text the decoder gives for `reply`.
template <class Summary>
std::string decodeFailure(const std::string& reply) {
    try {
        Summary::decode(reply);
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "decoded";
}

class GuestSectionsTest : public ::testing::Test {
protected:
    ~GuestSectionsTest() override {
        // A read left waiting would hold its coroutine for ever: every one ends before the loop goes.
        for (std::size_t i = 0; i < guest->calls.size(); ++i) {
            guest->calls[i].answer.settle(ScriptedGuestReadings::failure("test over"));
        }
        main.poll();
    }

    // Lets the state's read run as far as it can without an answer.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            main.poll();
        }
    }
    // Answers the call at `index` and lets the read end.
    void answer(std::size_t index, Outcome outcome) {
        guest->answer(index, std::move(outcome));
        settle();
    }

    LoopMainExecutor main;
    std::shared_ptr<ScriptedGuestReadings> guest = std::make_shared<ScriptedGuestReadings>();
    DeviceTarget target = emulatorRow("Pixel_8", "emulator-5554");
};

// Shown, the section reads nothing; the button asks the service for the row's guest CPU, the
// section reads while it waits, and the report (400 capacity, 363 idle) reads 37% of 400% with the
// first five threads in the report's order.
TEST_F(GuestSectionsTest, TheCPUSectionReadsOnlyWhenAskedAndShowsTheFirstFiveThreads) {
    EmulatorGuestCPUState state(main.executor(), guest, target);
    std::uint64_t revisions = 0;
    Subscription watch = state.revision.observe([&](std::uint64_t) { ++revisions; });
    settle();
    EXPECT_TRUE(guest->calls.empty());
    EXPECT_FALSE(state.request());
    EXPECT_FALSE(state.reading());
    EXPECT_EQ(state.buttonTitle(), "Read guest CPU");

    state.read();
    EXPECT_TRUE(state.reading());
    ASSERT_TRUE(state.request());
    settle();
    ASSERT_EQ(guest->calls.size(), 1u);
    EXPECT_EQ(guest->calls[0].reading, "cpu");
    EXPECT_EQ(guest->calls[0].row.record.id, "avd:Pixel_8");
    EXPECT_EQ(guest->calls[0].row.record.state, ControlDeviceState::ready);
    EXPECT_EQ(guest->calls[0].row.deviceID, "emulator-5554");
    EXPECT_TRUE(state.reading());

    answer(0, ScriptedGuestReadings::report(ScriptedGuestReadings::sixThreads));
    EXPECT_FALSE(state.reading());
    EXPECT_FALSE(state.error());
    ASSERT_TRUE(state.report());
    EXPECT_EQ(state.buttonTitle(), "Refresh guest CPU");
    EXPECT_EQ(EmulatorGuestCPUState::used(*state.report()), "37% of 400%");
    std::vector<std::string> names;
    for (const EmulatorGuestCPU::Thread& thread : EmulatorGuestCPUState::threads(*state.report())) {
        names.push_back(thread.name);
    }
    EXPECT_THAT(names, ::testing::ElementsAre("system_server", "<pre-initialized>", "surfaceflinger",
                                              "RenderThread", "binder:812_3"));
    EXPECT_GE(revisions, 3u) << "asked, cleared, answered";
}

struct Ending {
    const char* name;
    Outcome outcome;
    // What the section holds once the read ended: an error or a report.
    std::optional<std::string> error;
    std::optional<std::string> used;
    std::size_t threads = 0;
};

// Every way a CPU read ends leaves the section idle with either a report or the failure's own text.
TEST_F(GuestSectionsTest, EveryEndOfACPUReadLeavesAReportOrItsFailure) {
    const std::string notJSON = "top: not found";
    const std::string mistyped = R"({"capacity_percent":"400","idle_percent":0,"threads":[]})";
    const std::vector<Ending> endings{
        {"a report without threads", ScriptedGuestReadings::report(R"({"capacity_percent":200,
             "idle_percent":200,"threads":[]})"),
         std::nullopt, "0% of 200%", 0},
        {"a report", ScriptedGuestReadings::report(ScriptedGuestReadings::sixThreads), std::nullopt,
         "37% of 400%", 5},
        {"the guest not running", ScriptedGuestReadings::failure(text(EmulatorGuestCPU::notRunning)),
         text(EmulatorGuestCPU::notRunning)},
        {"a report too large", ScriptedGuestReadings::failure(text(EmulatorGuestCPU::tooLarge)),
         text(EmulatorGuestCPU::tooLarge)},
        {"a reply that is not JSON", ScriptedGuestReadings::report(notJSON),
         decodeFailure<EmulatorGuestCPU::Summary>(notJSON)},
        {"a mistyped member", ScriptedGuestReadings::report(mistyped),
         decodeFailure<EmulatorGuestCPU::Summary>(mistyped)},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        guest->calls.clear();
        EmulatorGuestCPUState state(main.executor(), guest, target);
        state.read();
        settle();
        answer(0, ending.outcome);
        EXPECT_FALSE(state.reading());
        EXPECT_EQ(state.error(), ending.error);
        EXPECT_EQ(state.report().has_value(), ending.used.has_value());
        if (state.report()) {
            EXPECT_EQ(EmulatorGuestCPUState::used(*state.report()), ending.used);
            EXPECT_EQ(EmulatorGuestCPUState::threads(*state.report()).size(), ending.threads);
        }
        EXPECT_EQ(state.buttonTitle(), ending.used ? "Refresh guest CPU" : "Read guest CPU");
    }
    EXPECT_NE(decodeFailure<EmulatorGuestCPU::Summary>(mistyped), "decoded");
}

// A refresh drops the old report as it starts; when it fails, the failure shows and no report does.
// The next read clears that failure as it starts.
TEST_F(GuestSectionsTest, ARefreshDropsTheOldReportAndAFailedOneLeavesNone) {
    EmulatorGuestMemoryState state(main.executor(), guest, target);
    state.read();
    settle();
    answer(0,
           ScriptedGuestReadings::report(R"({"total_bytes":2147483648,"free_bytes":536870912,"groups":[]})"));
    ASSERT_TRUE(state.report());
    EXPECT_EQ(state.buttonTitle(), "Refresh guest memory");

    state.read();
    settle();
    EXPECT_TRUE(state.reading());
    EXPECT_FALSE(state.report()) << "the old values go while the refresh runs";
    EXPECT_EQ(state.buttonTitle(), "Read guest memory");
    answer(1, ScriptedGuestReadings::failure(text(EmulatorGuestMemory::notRunning)));
    EXPECT_FALSE(state.report());
    EXPECT_EQ(state.error(), text(EmulatorGuestMemory::notRunning));
    EXPECT_EQ(state.buttonTitle(), "Read guest memory");

    state.read();
    settle();
    EXPECT_FALSE(state.error());
    EXPECT_TRUE(state.reading());
}

// A newer request cancels the read in progress: its answer, early or late, writes nothing, and the
// section reads until the newer one ends.
TEST_F(GuestSectionsTest, AReadCancelledByANewerOneWritesNothing) {
    const std::string older = R"({"capacity_percent":100,"idle_percent":10,"threads":[]})";
    const std::string newer = R"({"capacity_percent":800,"idle_percent":700,"threads":[]})";
    for (bool olderFirst : {true, false}) {
        SCOPED_TRACE(olderFirst ? "the older answer comes first" : "the older answer comes last");
        guest->calls.clear();
        EmulatorGuestCPUState state(main.executor(), guest, target);
        state.read();
        settle();
        const std::optional<UUID> first = state.request();
        state.read();
        settle();
        ASSERT_EQ(guest->calls.size(), 2u);
        EXPECT_NE(state.request(), first);
        if (olderFirst) {
            answer(0, ScriptedGuestReadings::report(older));
            EXPECT_TRUE(state.reading());
            EXPECT_FALSE(state.report());
            answer(1, ScriptedGuestReadings::report(newer));
        } else {
            answer(1, ScriptedGuestReadings::report(newer));
            answer(0, ScriptedGuestReadings::failure("late failure"));
        }
        EXPECT_FALSE(state.reading());
        EXPECT_FALSE(state.error());
        ASSERT_TRUE(state.report());
        EXPECT_EQ(EmulatorGuestCPUState::used(*state.report()), "100% of 800%");
    }
}

// A section that goes while its read waits is never written to when the answer comes.
TEST_F(GuestSectionsTest, AnAnswerAfterTheSectionWentWritesNothing) {
    auto state = std::make_unique<EmulatorGuestMemoryState>(main.executor(), guest, target);
    state->read();
    settle();
    ASSERT_EQ(guest->calls.size(), 1u);
    state.reset();
    answer(0, ScriptedGuestReadings::report(R"({"total_bytes":1,"free_bytes":1,"groups":[]})"));

    // A read asked for and dropped before it began never reaches the service.
    state = std::make_unique<EmulatorGuestMemoryState>(main.executor(), guest, target);
    state->read();
    state.reset();
    settle();
    EXPECT_EQ(guest->calls.size(), 1u);
}

// The memory values read in binary units; the compressed swap shows only when the guest has one,
// and the processes of all groups list the five largest by PSS, equal ones by process id.
TEST_F(GuestSectionsTest, TheMemoryValuesAndTheLargestProcessesOfAllGroups) {
    struct Case {
        const char* name;
        std::string report;
        std::vector<Value> values;
        std::vector<Value> processes;
    };
    const std::vector<Case> cases{
        {"no swap and no processes",
         R"({"total_bytes":2147483648,"free_bytes":536870912,"groups":[]})",
         {{"Guest RAM", "2.00 GiB"}, {"Free and reclaimable", "512 MiB"}},
         {}},
        {"swap, and seven processes over two groups",
         R"({"total_bytes":4294967296,"free_bytes":1610612736,"zram_bytes":268435456,"groups":[
            {"processes":[{"pid":300,"name":"com.android.systemui","pss_bytes":209715200},
                          {"pid":41,"name":"<pre-initialized>","pss_bytes":104857600},
                          {"pid":9,"name":"logd","pss_bytes":10485760}]},
            {"processes":[{"pid":812,"name":"system_server","pss_bytes":314572800},
                          {"pid":20,"name":"zygote64","pss_bytes":104857600},
                          {"pid":1500,"name":"com.android.phone","pss_bytes":52428800},
                          {"pid":1400,"name":"com.android.launcher3","pss_bytes":104857600}]}]})",
         {{"Guest RAM", "4.00 GiB"},
          {"Free and reclaimable", "1.50 GiB"},
          {"Compressed swap footprint", "256 MiB"}},
         {{"system_server", "300 MiB"},
          {"com.android.systemui", "200 MiB"},
          {"zygote64", "100 MiB"},
          {"<pre-initialized>", "100 MiB"},
          {"com.android.launcher3", "100 MiB"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guest->calls.clear();
        EmulatorGuestMemoryState state(main.executor(), guest, target);
        state.read();
        settle();
        ASSERT_EQ(guest->calls.size(), 1u);
        EXPECT_EQ(guest->calls[0].reading, "memory");
        answer(0, ScriptedGuestReadings::report(c.report));
        ASSERT_TRUE(state.report()) << state.error().value_or("");
        EXPECT_EQ(EmulatorGuestMemoryState::values(*state.report()), c.values);
        EXPECT_EQ(EmulatorGuestMemoryState::processes(*state.report()), c.processes);
    }
}

// Without a service the read fails with a text that says so; a later target is the one read.
TEST_F(GuestSectionsTest, AReadTakesTheTargetAsItIsNowAndFailsPlainlyWithoutAService) {
    EmulatorGuestCPUState missing(main.executor(), nullptr, target);
    missing.read();
    settle();
    EXPECT_FALSE(missing.reading());
    EXPECT_EQ(missing.error(), text(EmulatorGuestCPUState::noService));

    EmulatorGuestCPUState state(main.executor(), guest, target);
    DeviceTarget renamed = target;
    renamed.name = "Pixel 8 Pro";
    state.setTarget(renamed);
    state.read();
    settle();
    ASSERT_EQ(guest->calls.size(), 1u);
    EXPECT_EQ(guest->calls[0].row.record.name, "Pixel 8 Pro");
}

} // namespace
} // namespace obrisk
