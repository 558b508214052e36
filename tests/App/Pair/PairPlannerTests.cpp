/*
 * Checks how PairPlanner picks one iPhone simulator and one emulator from listed rows, deciding
 * each side on its own and leaving it empty when no row fits. Rows, saved record, profiles and
 * busy ids go in as plain values and a plan comes out, so no harness or clock is needed. The first
 * two tests walk tables of cases, and the last covers the names under which profiles are found.
 */
#include "App/Model/ModelFixture.h"
#include "App/Pair/PairPlanner.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace modeltest;

const DeviceAvailability stopped = DeviceAvailability::stopped();

// Reduces a choice to its id. An empty choice, which means that a device is to be created, becomes
// nullopt and can stand in a table.
std::optional<std::string> chosenID(const PairPlanner::Choice& choice) {
    return choice ? std::optional(choice->id) : std::nullopt;
}

// Clears the family that simulatorRow fills in, so recognition has to fall back on the device
// type, or on the name when the type is absent too.
DeviceTarget untyped(const std::string& udid, const std::string& name, std::optional<std::string> type) {
    DeviceTarget row = simulatorRow(udid, name, stopped);
    row.appleFamily.reset();
    row.simulatorDeviceType = std::move(type);
    return row;
}

TEST(PairPlanner, PrefersThePreviousPairThenARunningDeviceThenLean) {
    // The saved record and busy hold full ids such as "sim:A", while profiles is keyed by the bare
    // AVD name, such as "Lean".
    struct Case {
        const char* what;
        std::vector<DeviceTarget> targets;
        std::optional<PairRecord> saved;
        std::map<std::string, std::string> profiles;
        std::set<std::string> busy;
        std::optional<std::string> iOS;
        std::optional<std::string> android;
    };
    // Exclusions come before preferences: a headless, busy or blocked row is out even if it was
    // saved. Among the rest the saved id wins, then a running device, then the "slim" profile. In
    // the first case A runs and is listed first, yet stopped B is chosen because it was saved;
    // "avd:X" is not listed, so the Android side stays empty.
    const std::vector<Case> cases{
        {"the saved simulator, though stopped, beats a running one",
         {simulatorRow("A", "iPhone A"), simulatorRow("B", "iPhone B", stopped)},
         PairRecord{"sim:B", "avd:X", false, false},
         {},
         {},
         "sim:B",
         std::nullopt},
        {"running beats Lean",
         {emulatorRow("Lean", "", stopped), emulatorRow("Std", "emulator-5554")},
         std::nullopt,
         {{"Lean", "slim"}},
         {},
         std::nullopt,
         "avd:Std"},
        {"Lean beats list order among running emulators",
         {emulatorRow("Std", "emulator-5554"), emulatorRow("Lean", "emulator-5556")},
         std::nullopt,
         {{"Lean", "slim"}},
         {},
         std::nullopt,
         "avd:Lean"},
        {"a headless emulator is never chosen, even when saved",
         {emulatorRow("Hidden", "emulator-5554")},
         PairRecord{"sim:A", "avd:Hidden", false, false},
         {{"Hidden", "headless"}},
         {},
         std::nullopt,
         std::nullopt},
        {"busy devices are skipped, even when saved",
         {simulatorRow("A", "iPhone A"), simulatorRow("B", "iPhone B")},
         PairRecord{"sim:A", "avd:X", false, false},
         {},
         {"sim:A"},
         "sim:B",
         std::nullopt},
        {"blocked devices, iPads, phones and real iPhones are no candidates",
         {simulatorRow("Blocked", "iPhone", DeviceAvailability::blocked("Busy.")),
          simulatorRow("Pad", "iPad", DeviceAvailability::ready(), AppleDeviceFamily::iPad), phoneRow("P1"),
          iPhoneRow("R1"), emulatorRow("E", "", DeviceAvailability::blocked("No."))},
         std::nullopt,
         {},
         {},
         std::nullopt,
         std::nullopt},
        {"nothing listed: create both", {}, std::nullopt, {}, {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        PairPlanner::Plan plan = PairPlanner::plan(c.targets, c.saved, c.profiles, c.busy);
        EXPECT_EQ(chosenID(plan.iOS), c.iOS) << c.what;
        EXPECT_EQ(chosenID(plan.android), c.android) << c.what;
    }
}

TEST(PairPlanner, KnowsAnIPhoneSimulatorByFamilyTypeOrName) {
    struct Case {
        DeviceTarget row;
        bool iPhone;
    };
    // Here the family is present with the value unknown, which differs from a missing one: the
    // name "iPhone 16" is not consulted and the row is refused.
    DeviceTarget unknownFamily = simulatorRow("U", "iPhone 16", stopped, AppleDeviceFamily::unknown);
    // With no family, the type decides when there is one, whatever the name says. Otherwise the
    // name must begin with "iPhone", so "My iPhone" fails. The Duo is refused by type and by name.
    const std::vector<Case> cases{
        {untyped("T", "Anything", "com.apple.CoreSimulator.SimDeviceType.iPhone-16"), true},
        {untyped("D", "Anything", "com.apple.CoreSimulator.SimDeviceType.iPhone-Duo"), false},
        {untyped("N", "iPhone 16 Pro", std::nullopt), true},
        {untyped("ND", "iPhone Duo", std::nullopt), false},
        {untyped("W", "My iPhone", std::nullopt), false},
        {unknownFamily, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PairPlanner::isIPhoneSimulator(c.row), c.iPhone) << c.row.name;
        // A lone idle row must be planned exactly when it is recognized, which keeps the two
        // functions in agreement.
        EXPECT_EQ(PairPlanner::plan({c.row}, std::nullopt, {}, {}).iOS.has_value(), c.iPhone) << c.row.name;
    }
}

TEST(PairPlanner, LooksEmulatorProfilesUpByAVDName) {
    DeviceTarget bare = emulatorRow("X", "emulator-5556");
    // An id without the "avd:" prefix has to serve as the AVD name unchanged.
    bare.id = "Bare";
    std::vector<DeviceTarget> rows{emulatorRow("Std", "emulator-5554"), bare};
    // Both emulators run and Std is listed first, so Bare can win only if its "slim" profile is
    // found. In the next check Std is ruled out as headless and Bare is what remains.
    EXPECT_EQ(chosenID(PairPlanner::plan(rows, std::nullopt, {{"Bare", "slim"}}, {}).android), "Bare");
    EXPECT_EQ(chosenID(PairPlanner::plan(rows, std::nullopt, {{"Std", "headless"}}, {}).android), "Bare");
    // Only one leading "avd:" is removed, so an AVD whose own name starts that way keeps it.
    EXPECT_EQ(PairPlanner::avdName("avd:avd:X"), "avd:X");
}

} // namespace
} // namespace obrisk
