#include "App/Panels/DeviceState/SubmitDraft.h"

#include <gtest/gtest.h>

#include <vector>

namespace obrisk {
namespace {

struct DraftScene {
    std::vector<std::string> submitted;
    SubmitDraft field{[this](std::string text) { submitted.push_back(std::move(text)); }};
};

TEST(SubmitDraftTests, TypingSendsNothingAndReturnSendsTheDraftTrimmedOfBlanks) {
    DraftScene scene;
    scene.field.setText("Europe/Oslo");
    EXPECT_EQ(scene.field.draft(), "Europe/Oslo");
    scene.field.edit(" \tAsia/Tokyo  ");
    EXPECT_TRUE(scene.submitted.empty());
    scene.field.submit();
    scene.field.edit("Asia/\nTokyo ");
    scene.field.submit();
    scene.field.edit("");
    scene.field.submit();
    EXPECT_EQ(scene.submitted, (std::vector<std::string>{"Asia/Tokyo", "Asia/\nTokyo", ""}));
}

TEST(SubmitDraftTests, TheOwnersValueReplacesTheDraftOnlyWhenItChanges) {
    DraftScene scene;
    scene.field.setText("en_US");
    scene.field.edit("  fr_FR ");
    scene.field.submit();
    scene.field.setText("en_US"); // the call failed: the owner kept its value
    EXPECT_EQ(scene.field.draft(), "  fr_FR ") << "the edit stays as typed";
    scene.field.setText("fr_FR"); // the call succeeded and the owner stored it
    EXPECT_EQ(scene.field.draft(), "fr_FR");

    scene.field.edit("de_D");
    scene.field.setText("ja_JP"); // another device shown
    EXPECT_EQ(scene.field.draft(), "ja_JP") << "the unsubmitted edit is dropped";
    scene.field.edit("ko_K");
    scene.field.forgetValue(); // another device whose value reads the same
    scene.field.setText("ja_JP");
    EXPECT_EQ(scene.field.draft(), "ja_JP");
    EXPECT_EQ(scene.submitted, std::vector<std::string>{"fr_FR"});
}

TEST(SubmitDraftTests, TheFirstValueIsShownEvenWhenEmpty) {
    DraftScene scene;
    scene.field.edit("typed early");
    scene.field.setText("");
    EXPECT_EQ(scene.field.draft(), "");
}

} // namespace
} // namespace obrisk
