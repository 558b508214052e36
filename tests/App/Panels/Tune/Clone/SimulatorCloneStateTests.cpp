/*
 * Checks which simulators may serve as a clone's source, how a preview reply is decoded and turned
 * into review items and buttons, and how the section drops answers and choices that no longer
 * apply. Many of these rules are static functions, tested on plain Preview values. The tests with
 * state use a Rig whose preview coroutine waits until the test replies and whose change callback
 * keeps the completion. The order is choose, startPreview, reply, change; a change clears the
 * preview, and its completion then sets the message.
 */
#include "App/Panels/Tune/Clone/SimulatorCloneState.h"

#include "Runtime/OneShot.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace obrisk {
namespace {

using Action = ControlPerformanceAction;
using Lead = SimulatorCloneState::Lead;

// Shut down unless told otherwise, since a source has to be; tests pass ready() for a booted one.
DeviceTarget simulator(std::string udid, std::string name, std::string runtime,
                       DeviceAvailability availability = DeviceAvailability::stopped()) {
    return DeviceTarget::make("sim:" + udid, DeviceKind::simulator, udid, std::move(name), std::move(runtime),
                              std::move(availability));
}

// These three share a runtime and are shut down, so the other two are valid sources for the clone.
// They are constant, and a test that needs one booted changes a copy.
const DeviceTarget clone = simulator("CLONE-0000-0000-0000-00000000C10E", "Clone", "iOS 27.2");
const DeviceTarget first = simulator("AAAA-0000-0000-0000-0000AAAA1111", "Phone A", "iOS 27.2");
const DeviceTarget second = simulator("BBBB-0000-0000-0000-0000BBBB2222", "Phone B", "iOS 27.2");

// The fleet as the section reaches it: previews wait for the test's answer, changes are recorded.
struct Rig {
    struct Change {
        Action action;
        // The token handed over with the change: the preview's expect for a repair, its
        // finalizeExpect for a finalize.
        std::optional<std::string> expect;
        // Takes two counts, links first and moved registry files second, as outcome does.
        std::function<void(int, int)> completed;
    };
    // Empty until the first preview asks; replaced for each preview, because a settled one can't
    // be used for another answer.
    std::optional<OneShot<std::string>> answer;
    std::vector<Change> changes;
    std::shared_ptr<SimulatorCloneState> state =
        std::make_shared<SimulatorCloneState>(SimulatorCloneState::Fleet{
            .preview = [this](DeviceTarget, DeviceTarget, Action,
                              std::optional<std::string>) -> boost::asio::awaitable<std::string> {
                // Made before the wait, so that reply has something to settle once ask returns.
                answer.emplace();
                std::string reply = co_await answer->value();
                // The word "fail" stands for a fleet failure. It is thrown after the wait, so the
                // error reaches the section the way a late one would.
                if (reply == "fail") {
                    throw std::runtime_error("The simulator is busy.");
                }
                co_return reply;
            },
            .change =
                [this](DeviceTarget, DeviceTarget, Action action, std::optional<std::string> expect,
                       std::function<void(int, int)> completed) {
                    changes.push_back({action, std::move(expect), std::move(completed)});
                },
            .describe =
                [](const std::exception_ptr& failure) {
                    // An exception_ptr can't be read directly; rethrowing it is the way to get at
                    // its text.
                    try {
                        std::rethrow_exception(failure);
                    } catch (const std::exception& error) {
                        return std::string(error.what());
                    }
                }});
    // Declared last and so destroyed first, while the state and the answer that its queued
    // handlers may use still exist.
    boost::asio::io_context io;

    Rig() { state->update(clone, {clone, first, second}, {}); }
    // Starts a preview and lets it wait for `answer`.
    void ask() {
        // Has to succeed before the coroutine starts. It refuses without a source or while another
        // preview is being read, and the ASSERT then leaves this helper alone, so callers wrap it.
        ASSERT_TRUE(state->startPreview());
        boost::asio::co_spawn(io, SimulatorCloneState::readPreview(state), boost::asio::detached);
        // An io_context that ran out of work stays stopped, and a second preview would not run
        // without this.
        io.restart();
        // Runs the coroutine's first step, and poll then takes it as far as the wait for the
        // answer without blocking there.
        io.run_one();
        io.poll();
    }
    void reply(std::string text) {
        // Needs an earlier ask, since the answer is empty before it. Settling readies the
        // coroutine, and poll runs it to its end.
        answer->settle(std::move(text));
        io.restart();
        io.poll();
    }
};

// Both arguments go in as raw JSON: findings fills the array and may be empty, while rest follows
// a comma and must hold at least one key.
std::string previewJSON(std::string findings, std::string rest) {
    return R"({"audit":{"findings":[)" + findings + R"(]},)" + rest + "}";
}

const std::string link =
    R"({"path":"data/Library/ClonedFrom","kind":"symlink","target":"/s/data","replacement":"/c/data"})";

TEST(SimulatorCloneState, SourcesAreTheOtherShutDownSimulatorsOfTheSameRuntimeInOrder) {
    const DeviceTarget booted =
        simulator("CCCC-0000-0000-0000-0000CCCC3333", "Booted", "iOS 27.2", DeviceAvailability::ready());
    const DeviceTarget older = simulator("DDDD-0000-0000-0000-0000DDDD4444", "Older", "iOS 26.0");
    // Has the clone's runtime text and is shut down, so its kind alone rules it out.
    const DeviceTarget emulator = DeviceTarget::make("avd:Pixel", DeviceKind::emulator, "Pixel", "Pixel",
                                                     "iOS 27.2", DeviceAvailability::stopped());
    // The clone is in the list itself and must be left out; what remains keeps the list's order.
    const auto sources = SimulatorCloneState::sources(clone, {first, booted, clone, older, emulator, second});
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].id, first.id);
    EXPECT_EQ(sources[1].id, second.id);
    // The label ends with the last eight characters of the UDID, which tells simulators of one
    // name apart; a shorter UDID such as SHORT is shown whole.
    EXPECT_EQ(SimulatorCloneState::label(first), "Phone A \u00B7 AAAA1111");
    EXPECT_EQ(SimulatorCloneState::label(simulator("SHORT", "Tiny", "iOS 27.2")), "Tiny \u00B7 SHORT");
    EXPECT_TRUE(SimulatorCloneState::sources(std::nullopt, {first}).empty());

    EXPECT_TRUE(SimulatorCloneState::inspectable(clone));
    // Shut down like the clone, so it is the runtime that fails here; the booted one below has the
    // right runtime and fails on its availability.
    EXPECT_FALSE(SimulatorCloneState::inspectable(older));
    EXPECT_FALSE(SimulatorCloneState::inspectable(booted));
}

TEST(SimulatorCloneState, ThePreviewsStateChoosesTheFirstItemOfTheReview) {
    struct Case {
        bool pending;
        bool matches;
        bool findings;
        bool registries;
        // Whether the preview carries a token for the repair.
        bool expect;
        Lead lead;
    };
    // A pending recovery decides first: a matching source leads to recovery, another source to
    // otherSource, even with findings and a token present. Without one, the source match is
    // ignored. Findings or registries lead to repair if there is a token and to manualReview if
    // not, and with neither there is nothing to do.
    for (const Case& c : {
             Case{true, true, false, false, false, Lead::recovery},
             Case{true, false, true, true, true, Lead::otherSource},
             Case{false, true, false, false, true, Lead::nothing},
             Case{false, false, true, false, true, Lead::repair},
             Case{false, false, false, true, true, Lead::repair},
             Case{false, false, true, true, false, Lead::manualReview},
         }) {
        SimulatorCloneState::Preview preview;
        preview.recoveryPending = c.pending;
        preview.recoverySourceMatches = c.matches;
        if (c.findings) {
            preview.findings.push_back({"data/x", "symlink", {}, {}, {}});
        }
        if (c.registries) {
            preview.registryFiles.push_back("data/Library/r.plist");
        }
        if (c.expect) {
            preview.expect = "sha256:e";
        }
        EXPECT_EQ(SimulatorCloneState::lead(preview), c.lead)
            << c.pending << c.matches << c.findings << c.registries;
    }
    SimulatorCloneState::Preview links;
    EXPECT_EQ(SimulatorCloneState::repairConfirmation(links).action, "Repair Links");
    // A registry file makes the repair more than links, so the button's title changes with it.
    links.registryFiles = {"r"};
    EXPECT_EQ(SimulatorCloneState::repairConfirmation(links).action, "Repair Clone");
    EXPECT_EQ(SimulatorCloneState::registryHeading(links), "Generated registries to rebuild");
    // The same list is headed differently once the files have been moved to recovery.
    links.recoveryPending = true;
    EXPECT_EQ(SimulatorCloneState::registryHeading(links), "Generated registries in recovery");
}

TEST(SimulatorCloneState, TheRecoveryControlsFollowTheRegistriesAndTheFinalization) {
    using Controls = SimulatorCloneState::RecoveryControls;
    struct Case {
        bool registries;
        bool finalizeExpect;
        bool finalizing;
        // In order: the open confirmation, the restore title, the finalize title, and a flag that
        // these rows set where there are registries but no finalize token.
        Controls controls;
    };
    // With registries, the finalize token swaps Restore Originals for Keep Repair, and a
    // finalization already under way renames that to Finish Cleanup, or leaves no button if the
    // token is missing. With links alone, restoring stays on offer beside Keep Repair.
    for (const Case& c : {
             Case{true, false, false, {std::nullopt, "Restore Originals\u2026", std::nullopt, true}},
             Case{true, true, false, {std::nullopt, std::nullopt, "Keep Repair\u2026", false}},
             Case{true, true, true, {std::nullopt, std::nullopt, "Finish Cleanup\u2026", false}},
             Case{true, false, true, {std::nullopt, std::nullopt, std::nullopt, true}},
             Case{false,
                  true,
                  false,
                  {std::nullopt, "Restore Original Links\u2026", "Keep Repair\u2026", false}},
             Case{false, false, false, {std::nullopt, "Restore Original Links\u2026", std::nullopt, false}},
         }) {
        Rig rig;
        SimulatorCloneState::Preview preview;
        // Both flags together are the case that lead answers with recovery.
        preview.recoveryPending = preview.recoverySourceMatches = true;
        if (c.registries) {
            preview.registryFiles = {"data/Library/r.plist"};
        }
        if (c.finalizeExpect) {
            preview.finalizeExpect = "sha256:f";
        }
        preview.finalizationPending = c.finalizing;
        rig.state->preview = preview;
        EXPECT_EQ(rig.state->recoveryControls(), c.controls)
            << c.registries << c.finalizeExpect << c.finalizing;
    }

    Rig rig;
    // The fleet's change takes two devices, so this part chooses a source; the loop above reads
    // the preview alone.
    rig.state->choose(first.id);
    SimulatorCloneState::Preview preview;
    preview.recoveryPending = preview.recoverySourceMatches = true;
    preview.finalizeExpect = "sha256:f";
    rig.state->preview = preview;
    rig.state->ask(Action::cloneRestore);
    EXPECT_EQ(
        rig.state->recoveryControls().confirmation,
        (SimulatorCloneState::Confirmation{
            "Restore the previous source references. Keep this clone shut down until it is repaired again.",
            "Restore Original Links"}));
    // Asking about another action replaces the open confirmation.
    rig.state->ask(Action::cloneFinalize);
    EXPECT_EQ(rig.state->recoveryControls().confirmation->action, "Keep Repair");
    // The preview has no expect, so the recorded token can have come just from finalizeExpect.
    rig.state->change(Action::cloneFinalize);
    ASSERT_EQ(rig.changes.size(), 1u);
    EXPECT_EQ(rig.changes[0].expect, "sha256:f") << "the finalize passes the finalize token";
    EXPECT_FALSE(rig.state->preview) << "a change resets the section";
    EXPECT_FALSE(rig.state->confirmation);
    // Runs after the reset and still sets the message; the count of 2 doesn't appear in the text
    // for a finalize.
    rig.changes[0].completed(2, 0);
    EXPECT_EQ(rig.state->message, "Kept the repair and released its recovery copies.");
}

TEST(SimulatorCloneState, APreviewIsDecodedWithEveryRequiredKey) {
    // The second finding has no target or replacement, which is allowed: its kind is shown as
    // "Separate filesystem" instead of the two target lines.
    const auto preview = SimulatorCloneState::decode(previewJSON(
        link + R"(,{"path":"data/mnt","kind":"filesystem-boundary"})",
        R"("expect":"sha256:e","recovery_pending":false,"recovery_source_matches":false,"registry_files":[],)"
        R"("finalize_expect":null,"finalization_pending":false)"));
    ASSERT_EQ(preview.findings.size(), 2u);
    EXPECT_EQ(SimulatorCloneState::findingLines(preview.findings[0]),
              (std::vector<std::string>{"data/Library/ClonedFrom", "Current target /s/data",
                                        "Proposed target /c/data"}));
    EXPECT_EQ(SimulatorCloneState::findingLines(preview.findings[1]),
              (std::vector<std::string>{"data/mnt", "Separate filesystem"}));
    EXPECT_EQ(preview.expect, "sha256:e");
    // A null token reads as no token. The key may also be left out, as in the replies of the tests
    // below.
    EXPECT_EQ(preview.finalizeExpect, std::nullopt);

    // The first reply lacks finalization_pending, the second has a finding without a path, and the
    // third has text where a boolean belongs.
    for (const std::string& broken : {
             previewJSON("",
                         R"("recovery_pending":false,"recovery_source_matches":false,"registry_files":[])"),
             previewJSON(R"({"kind":"symlink"})",
                         R"("recovery_pending":false,"recovery_source_matches":false,)"
                         R"("registry_files":[],"finalization_pending":false)"),
             previewJSON("", R"("recovery_pending":"no","recovery_source_matches":false,"registry_files":[],)"
                             R"("finalization_pending":false)"),
         }) {
        EXPECT_THROW(SimulatorCloneState::decode(broken), std::exception) << broken;
    }
}

// The second count picks the sentence: zero leaves out the files and the advice to boot. The
// counts go in as they are, so one link reads "1 links", and a restore shows neither.
TEST(SimulatorCloneState, TheOutcomeLineCountsLinksAndMovedRegistries) {
    EXPECT_EQ(SimulatorCloneState::outcome(Action::cloneRepair, 3, 0),
              "Repaired 3 links. Preview again to restore.");
    EXPECT_EQ(SimulatorCloneState::outcome(Action::cloneRepair, 1, 2),
              "Repaired 1 links and moved 2 generated files to recovery. Boot to rebuild them.");
    EXPECT_EQ(SimulatorCloneState::outcome(Action::cloneRestore, 1, 0),
              "Restored the original clone files. Keep this clone shut down until it is repaired again.");
}

TEST(SimulatorCloneState, APreviewAnsweringAnEarlierQuestionIsDropped) {
    Rig rig;
    EXPECT_FALSE(rig.state->startPreview()) << "no source chosen";
    rig.state->choose(first.id);
    ASSERT_NO_FATAL_FAILURE(rig.ask());
    EXPECT_TRUE(rig.state->working());
    EXPECT_FALSE(rig.state->startPreview()) << "one preview at a time";
    // The source changes while the coroutine is still waiting, so the reply below answers a
    // question that no longer stands.
    rig.state->choose(second.id);
    rig.reply(previewJSON(link, R"("expect":"e","recovery_pending":false,"recovery_source_matches":false,)"
                                R"("registry_files":[],"finalization_pending":false)"));
    EXPECT_FALSE(rig.state->preview) << "the answer was about the first source";
    EXPECT_FALSE(rig.state->error);
    // Dropping the answer must still end the reading; otherwise startPreview would go on refusing
    // and the next ask would fail.
    EXPECT_FALSE(rig.state->reading);

    ASSERT_NO_FATAL_FAILURE(rig.ask());
    rig.reply(previewJSON(link, R"("expect":"e","recovery_pending":false,"recovery_source_matches":false,)"
                                R"("registry_files":[],"finalization_pending":false)"));
    ASSERT_TRUE(rig.state->preview);
    rig.state->change(Action::cloneRepair);
    ASSERT_EQ(rig.changes.size(), 1u);
    EXPECT_EQ(rig.changes[0].expect, "e");
    rig.changes[0].completed(1, 0);
    EXPECT_EQ(rig.state->message, "Repaired 1 links. Preview again to restore.");

    // The source outlived the change, so a new preview starts without choosing again.
    ASSERT_NO_FATAL_FAILURE(rig.ask());
    rig.reply("fail");
    EXPECT_EQ(rig.state->error, "The simulator is busy.");
    EXPECT_FALSE(rig.state->preview);
}

// update is handed the current devices and activities each time, and the section has to let go of
// whatever they no longer support.
TEST(SimulatorCloneState, ASourceThatDropsOutOrACloneThatBootsResetsTheSection) {
    Rig rig;
    rig.state->choose(first.id);
    // An empty preview is enough here, as the test looks at whether it is cleared.
    rig.state->preview = SimulatorCloneState::Preview{};
    rig.state->message = "Repaired 1 links. Preview again to restore.";
    DeviceTarget bootedFirst = first;
    bootedFirst.availability = DeviceAvailability::ready();
    // A booted simulator is no longer among the sources, so the choice goes, and the preview and
    // message about it go too.
    rig.state->update(clone, {clone, bootedFirst, second}, {});
    EXPECT_EQ(rig.state->sourceID, std::nullopt) << "the picker falls back to Choose a source";
    EXPECT_FALSE(rig.state->preview);
    EXPECT_FALSE(rig.state->message);

    rig.state->choose(second.id);
    // Activities are listed by device ID; one on the chosen source makes the section busy though
    // the section started nothing itself.
    rig.state->update(clone, {clone, second}, {{second.id, "booting"}});
    EXPECT_TRUE(rig.state->working()) << "a fleet operation on the source";
    rig.state->preview = SimulatorCloneState::Preview{};
    DeviceTarget bootedClone = clone;
    bootedClone.availability = DeviceAvailability::ready();
    // This time the clone boots: the preview is dropped because it described a clone that was shut
    // down, but the source still qualifies by itself.
    rig.state->update(bootedClone, {bootedClone, second}, {});
    EXPECT_FALSE(rig.state->preview);
    EXPECT_FALSE(SimulatorCloneState::inspectable(rig.state->clone()));
    EXPECT_EQ(rig.state->sourceID, second.id) << "the choice stays while the source does";
}

} // namespace
} // namespace obrisk
