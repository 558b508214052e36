#include "App/Panes/PaneControlRules.h"
#include "App/Shared/ToolError.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/DeviceManagementError.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace obrisk {
namespace {

TEST(SectionLook, AReasonDimsTheControlsAndIsTheFootnoteOnlyWhenTheSectionExplains) {
    struct Case {
        const char* name;
        SectionLook::Input input;
        SectionLook expected;
    };
    const Case cases[] = {
        {"nothing", {}, {true, 1, std::nullopt}},
        {"result only", {.result = "Saved."}, {true, 1, "Saved."}},
        {"reason, silent", {.reason = "Needs a device.", .result = "Saved."}, {false, 0.4, "Saved."}},
        {"reason, silent, no result", {.reason = "Needs a device."}, {false, 0.4, std::nullopt}},
        {"reason, explained",
         {.reason = "Needs a device.", .result = "Saved.", .explains = true},
         {false, 0.4, "Needs a device."}},
        {"explains without reason", {.result = "Saved.", .explains = true}, {true, 1, "Saved."}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SectionLook::of(c.input), c.expected) << c.name;
    }
}

TEST(PaneChoice, FirstEqualOptionCountsAndNoneMatchesGivesNothing) {
    std::vector<int> values{3, 5, 5};
    EXPECT_EQ(PaneChoice::index(values, 5), 1U);
    EXPECT_EQ(PaneChoice::index(values, 4), std::nullopt);
    EXPECT_EQ(PaneChoice::index(std::vector<int>{}, 4), std::nullopt);
    std::vector<std::pair<int, std::string>> options{{1, "One"}, {2, "Two"}, {2, "Deux"}};
    EXPECT_EQ(PaneChoice::label(options, 2), "Two");
    EXPECT_EQ(PaneChoice::label(options, 9), "");
}

TEST(ToolError, DescribesEachFailureByItsOwnTextWithNothingAdded) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string expected;
    };
    const Case cases[] = {
        {"control not found", std::make_exception_ptr(ControlError::notFound("No device with that name.")),
         "No device with that name."},
        {"control timed out", std::make_exception_ptr(ControlError::timedOut("The device did not answer.")),
         "The device did not answer."},
        {"cleanup unconfirmed",
         std::make_exception_ptr(
             BackendFailure::cleanupUnconfirmed("The emulator that was starting didn't stop.")),
         "The emulator that was starting didn't stop."},
        {"management", std::make_exception_ptr(DeviceManagementError::invalidInput("Invalid identifier")),
         DeviceManagementError::invalidInput("Invalid identifier").errorDescription()},
        {"invalid argument", std::make_exception_ptr(ControlInvalid("deviceId must be a non-empty string.")),
         "deviceId must be a non-empty string."},
        {"any exception", std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
        {"not an exception", std::make_exception_ptr(42), "Unknown error"},
        {"nothing thrown", std::exception_ptr{}, "Unknown error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToolError::describe(c.error), c.expected) << c.name;
    }
}

} // namespace
} // namespace obrisk
