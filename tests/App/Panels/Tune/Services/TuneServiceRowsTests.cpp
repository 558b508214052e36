// The rules of the service rows and of a preview's view, against selections and previews as the
// simulator services give them.

#include "App/Panels/Tune/Services/TuneServicePreview.h"
#include "App/Panels/Tune/Services/TuneServiceRows.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using Labels = std::optional<std::set<std::string>>;

ServiceSelection selection(std::set<std::string> categories, std::optional<ServiceOverrides> overrides = {}) {
    return {std::move(categories), std::move(overrides)};
}

TEST(TuneServiceRows, AChoiceRoundTripLeavesTheSelectionAsItWas) {
    const ServiceSelection start = selection({"siri"});
    ServiceSelection disabled =
        TuneServiceRows::withChoice(start, "com.apple.searchd", TuneServiceChoice::disable);
    EXPECT_EQ(disabled.serviceOverrides, (ServiceOverrides{Labels{{"com.apple.searchd"}}, std::nullopt}));
    ServiceSelection back =
        TuneServiceRows::withChoice(disabled, "com.apple.searchd", TuneServiceChoice::inherit);
    EXPECT_FALSE(back.serviceOverrides) << "no empty override set is ever left";
    EXPECT_EQ(back, start);

    ServiceSelection kept = TuneServiceRows::withChoice(start, "com.apple.apsd", TuneServiceChoice::keep);
    EXPECT_EQ(kept.serviceOverrides, (ServiceOverrides{std::nullopt, Labels{{"com.apple.apsd"}}}));
    ServiceSelection both =
        TuneServiceRows::withChoice(kept, "com.apple.searchd", TuneServiceChoice::disable);
    EXPECT_EQ(both.serviceOverrides,
              (ServiceOverrides{Labels{{"com.apple.searchd"}}, Labels{{"com.apple.apsd"}}}));
    // Moving a label from one set to the other takes it out of the first.
    ServiceSelection moved = TuneServiceRows::withChoice(both, "com.apple.apsd", TuneServiceChoice::disable);
    EXPECT_EQ(moved.serviceOverrides,
              (ServiceOverrides{Labels{{"com.apple.apsd", "com.apple.searchd"}}, std::nullopt}));
    EXPECT_EQ(moved.categories, start.categories);
}

TEST(TuneServiceRows, ChoicesReadFromTheSelection) {
    const ServiceSelection loaded =
        selection({}, ServiceOverrides{Labels{{"a", "both"}}, Labels{{"both", "k"}}});
    const std::vector<std::pair<std::string, TuneServiceChoice>> cases{
        {"a", TuneServiceChoice::disable},
        {"both", TuneServiceChoice::disable}, // in both sets: disabling wins
        {"k", TuneServiceChoice::keep},
        {"other", TuneServiceChoice::inherit},
    };
    for (const auto& [label, choice] : cases) {
        EXPECT_EQ(TuneServiceRows::choice(loaded, label), choice) << label;
    }
    EXPECT_EQ(TuneServiceRows::choice(selection({}), "a"), TuneServiceChoice::inherit);
    EXPECT_EQ(choiceFromRaw<TuneServiceChoice>("Use category"), TuneServiceChoice::inherit);
    EXPECT_EQ(choiceFromRaw<TuneServiceChoice>("Keep"), TuneServiceChoice::keep);
    EXPECT_EQ(choiceFromRaw<TuneServiceChoice>("disable"), std::nullopt);
}

TEST(TuneServiceRows, ACategorySwitchWritesOnlyTheCategories) {
    ServiceSelection off = TuneServiceRows::withCategory(selection({}), "siri", true);
    EXPECT_TRUE(TuneServiceRows::isOff(off, "siri"));
    EXPECT_EQ(TuneServiceRows::withCategory(off, "siri", false), selection({}));
}

TEST(TuneServiceRows, TheOffNoteCountsLabelsObservedDisabled) {
    const ServiceCategory category{"siri", "Siri", "Siri stops.", {"a", "b", "c"}};
    ServiceStatus status;
    status.observed = {
        {"a", ServiceOverride::enabled}, {"b", ServiceOverride::absent}, {"x", ServiceOverride::disabled}};
    EXPECT_EQ(TuneServiceRows::offNote(category, status), std::nullopt);
    EXPECT_EQ(TuneServiceRows::offNote(category, std::nullopt), std::nullopt);
    status.observed["a"] = ServiceOverride::disabled;
    status.observed["c"] = ServiceOverride::disabled;
    EXPECT_EQ(TuneServiceRows::offNote(category, status), "2 service overrides off");
    EXPECT_EQ(TuneServiceRows::switchTitle(category), "Disable Siri");
}

TEST(TuneServicePreview, TheViewSaysWhatChangesAndHowToConfirm) {
    TuneServicePreview offline;
    for (int i = 0; i < 12; ++i) {
        offline.details.plan.changes["label." + std::to_string(i)] = {ServiceOverride::absent,
                                                                      ServiceOverride::disabled};
    }
    EXPECT_EQ(offline.message("Lab Phone"), "12 service overrides will change on Lab Phone.");
    EXPECT_EQ(offline.actionTitle(), "Apply");
    offline.restoring = true;
    EXPECT_EQ(offline.actionTitle(), "Restore");
    EXPECT_TRUE(offline.notes().empty());
    // Sorted by the label's text, whatever order the changes come in.
    auto lines = offline.lines();
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], std::make_pair(std::string("label.0"), std::string("absent \u2192 disabled")));
    EXPECT_EQ(lines[1].first, "label.1");
    EXPECT_EQ(lines[2].first, "label.10");

    TuneServicePreview live;
    live.restoring = true;
    live.details.bootPID = 4242;
    live.details.plan.changes = offline.details.plan.changes; // the saved side; the live one is shown
    live.details.launchdChanges = ServiceChanges{{"b", {ServiceOverride::disabled, ServiceOverride::enabled}},
                                                 {"a", {ServiceOverride::enabled, ServiceOverride::absent}}};
    live.details.deferredAbsences = std::set<std::string>{"x", "y", "z"};
    live.details.affectedFeatures = {{"push", "Push notifications", {"com.apple.apsd"}, {}},
                                     {"siri", "Siri", {}, {"com.apple.assistantd"}},
                                     {"none", "Nothing", {}, {}}};
    EXPECT_EQ(live.actionTitle(), "Apply now");
    EXPECT_EQ(live.message("Lab Phone"), "2 service overrides will change on Lab Phone.");
    EXPECT_EQ(live.notes(),
              (std::vector<std::string>{"3 temporary enable overrides can be removed after shutdown.",
                                        "Some services register on demand or at the next boot.",
                                        "May affect Push notifications", "Restores overrides for Siri"}));
    EXPECT_EQ(live.lines(), (std::vector<std::pair<std::string, std::string>>{
                                {"a", "enabled \u2192 absent"}, {"b", "disabled \u2192 enabled"}}));
}

} // namespace
} // namespace obrisk
