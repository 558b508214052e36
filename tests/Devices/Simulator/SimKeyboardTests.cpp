#include "Devices/Simulator/Input/SimKeyboard.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using Usage = SimKeyboard::Usage;

TEST(SimKeyboardTest, CharactersTypeAsAUSKeyboardSendsThem) {
    struct Case {
        char32_t character;
        std::optional<Usage> expected;
    };
    std::vector<Case> cases{
        {U'a', Usage{4, false}},   {U'A', Usage{4, true}},    {U'z', Usage{29, false}},
        {U'Z', Usage{29, true}},   {U'1', Usage{30, false}},  {U'!', Usage{30, true}},
        {U'0', Usage{39, false}},  {U')', Usage{39, true}},   {U'\n', Usage{40, false}},
        {U'\r', Usage{40, false}}, {U'\t', Usage{43, false}}, {U' ', Usage{44, false}},
        {U'-', Usage{45, false}},  {U'_', Usage{45, true}},   {U'\\', Usage{49, false}},
        {U'|', Usage{49, true}},   {U';', Usage{51, false}},  {U':', Usage{51, true}},
        {U'\'', Usage{52, false}}, {U'"', Usage{52, true}},   {U'`', Usage{53, false}},
        {U'~', Usage{53, true}},   {U'/', Usage{56, false}},  {U'?', Usage{56, true}},
        {U'é', std::nullopt},      {U'\x1b', std::nullopt},   {U'\x7f', std::nullopt},
        {U'€', std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(testCase.character));
        EXPECT_EQ(SimKeyboard::usage(testCase.character), testCase.expected);
    }
    EXPECT_EQ(SimKeyboard::usage(std::string_view("Q")), (Usage{20, true}));
    EXPECT_EQ(SimKeyboard::usage(std::string_view("é")), std::nullopt);
    EXPECT_EQ(SimKeyboard::usage(std::string_view("\r\n")), std::nullopt);
    EXPECT_EQ(SimKeyboard::usage(std::string_view("")), std::nullopt);
}

TEST(SimKeyboardTest, NamedKeysMapToTheirActions) {
    using Kind = SimKeyboard::Action::Kind;
    struct Case {
        ControlKey key;
        SimKeyboard::Action action;
    };
    std::vector<Case> cases{
        {ControlKey::home, {Kind::consumer, 64}},        {ControlKey::back, {Kind::back}},
        {ControlKey::recents, {Kind::recents}},          {ControlKey::lock, {Kind::consumer, 48}},
        {ControlKey::volumeUp, {Kind::consumer, 233}},   {ControlKey::volumeDown, {Kind::consumer, 234}},
        {ControlKey::enter, {Kind::keyboard, 40}},       {ControlKey::deleteKey, {Kind::keyboard, 42}},
        {ControlKey::tab, {Kind::keyboard, 43}},         {ControlKey::escape, {Kind::keyboard, 41}},
        {ControlKey::up, {Kind::keyboard, 82}},          {ControlKey::down, {Kind::keyboard, 81}},
        {ControlKey::left, {Kind::keyboard, 80}},        {ControlKey::right, {Kind::keyboard, 79}},
        {ControlKey::sideButton, {Kind::consumer, 149}}, {ControlKey::crownUp, {Kind::crown, 0, -40}},
        {ControlKey::crownDown, {Kind::crown, 0, 40}},
    };
    ASSERT_EQ(cases.size(), allCases<ControlKey>().size());
    for (const auto& testCase : cases) {
        SCOPED_TRACE(rawValue(testCase.key));
        EXPECT_EQ(SimKeyboard::action(testCase.key), testCase.action);
    }
}

} // namespace
} // namespace obrisk
