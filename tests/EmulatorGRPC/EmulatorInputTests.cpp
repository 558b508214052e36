#include "EmulatorGRPC/EmulatorInput.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using Point = std::pair<std::int32_t, std::int32_t>;

TEST(EmulatorInput, PanelPointFollowsRotation) {
    struct Case {
        double x, y;
        int rotation;
        Point expected;
    } cases[] = {
        {0.5, 0.25, 0, {539, 479}}, {0.5, 0.25, 1, {809, 959}},  {0.5, 0.25, 2, {539, 1439}},
        {0.5, 0.25, 3, {269, 959}}, {0.5, 0.25, 5, {809, 959}},  {0.5, 0.25, -1, {269, 959}},
        {-0.2, 1.7, 0, {0, 1919}},  {1.0, 1.0, 0, {1079, 1919}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmulatorInput::panelPoint(c.x, c.y, c.rotation, {1080, 1920}), c.expected)
            << c.x << "," << c.y << " r" << c.rotation;
    }
}

TEST(EmulatorInput, KeyCommand) {
    EXPECT_EQ(EmulatorInput::keyCommand(4), "cmd input keyevent 4");
}

TEST(EmulatorInput, TextCommandsQuoteEveryLine) {
    using Commands = std::vector<std::string>;
    const std::string enter = "cmd input keyevent 66";
    struct Case {
        std::string text;
        std::optional<Commands> expected;
    } cases[] = {
        {"", Commands{}},
        {"hello world", Commands{"cmd input text 'hello%sworld'"}},
        {"it's", Commands{"cmd input text 'it'\\''s'"}},
        {"a\nb", Commands{"cmd input text 'a'", enter, "cmd input text 'b'"}},
        {"a\r\nb", Commands{"cmd input text 'a'", enter, "cmd input text 'b'"}},
        {"a\n", Commands{"cmd input text 'a'", enter}},
        {"\n\n", Commands{enter, enter}},
        // Shell syntax stays inside the quotes; nothing of it runs.
        {"$(reboot) `id`; echo \\", Commands{"cmd input text '$(reboot)%s`id`;%secho%s\\'"}},
        {"'$(x)'", Commands{"cmd input text ''\\''$(x)'\\'''"}},
        {"tab\there", std::nullopt},
        {"lone\rcr", std::nullopt},
        {"caf\xC3\xA9", std::nullopt},
        {"100%s", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EmulatorInput::textCommands(c.text), c.expected) << c.text;
    }
}

} // namespace
} // namespace obrisk
