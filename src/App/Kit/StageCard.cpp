#include "App/Kit/StageCard.h"

namespace obrisk {

std::string_view StageCard::buttonTitle(Button button) {
    switch (button) {
    case Button::tryAgain:
    case Button::tryAgainInMainWindow:
        return "Try Again";
    case Button::connectAnyway:
        return "Connect Anyway";
    case Button::stop:
        return "Stop";
    case Button::showWindow:
        return "Show Window";
    case Button::bringBack:
        return "Bring Back";
    case Button::takeBack:
        return "Take Back";
    case Button::checkAgain:
        return "Check Again";
    }
    return {};
}

std::string_view StageCard::buttonTooltip(Button button) {
    switch (button) {
    case Button::stop:
        return "Stops trying. Click the device to connect again.";
    case Button::showWindow:
        return "Brings the device's window to the front";
    case Button::bringBack:
        return "Closes the device's window and shows the device here";
    case Button::takeBack:
        return "Restarts the simulator's input service and connects again";
    case Button::checkAgain:
        return "Asks the simulator whether the other tool has let go";
    case Button::tryAgainInMainWindow:
        return "Connects again in the main window";
    default:
        return {};
    }
}

} // namespace obrisk
