#pragma once

// A status card of the stage as data: its symbol, title, detail, progress, note and buttons, and
// the buttons' titles. The stage's view-model fills one from what it reads (stageCardOf); the
// card view shows it.
//
//   StageCard card{.symbol = "iphone", .title = "Choose a phone"};
//
// Light header, Qt-free.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// One status card's content.
struct StageCard {
    enum class Button : std::uint8_t {
        tryAgain,
        connectAnyway,
        stop,
        showWindow,
        bringBack,
        takeBack,
        checkAgain,
        tryAgainInMainWindow, // a device window's: brings the device back to connect it anew
    };

    std::string symbol;
    std::string title;
    std::optional<std::string> detail;
    bool progress = false; // a large indeterminate indicator above the title
    std::string note; // small secondary text under the message
    std::string noteSymbol; // drawn before the note, on its line; none: the note alone
    std::vector<Button> buttons; // in order

    // The button's title, symbol and tooltip.
    static std::string_view buttonTitle(Button button);
    static std::string_view buttonTooltip(Button button);

    static constexpr std::string_view inputTakenOverTitle = "Input was taken over";
    static constexpr std::string_view inputTakenOverText =
        "Xcode Device Hub or Simulator is driving this simulator, so taps and keys here do nothing. Taking "
        "it "
        "back restarts the simulator's input service, which closes its running apps.";
    static constexpr std::string_view dropTitle = "Drop to install";
    static std::string installing(std::string_view file) { return "Installing " + std::string(file); }
};

} // namespace obrisk
