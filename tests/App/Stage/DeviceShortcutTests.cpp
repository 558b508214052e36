#include "App/Stage/DeviceShortcut.h"

#include "Devices/Contract/ShellGeometryPrinters.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using DeviceShortcut::Case;

TEST(DeviceShortcut, EveryCaseHasItsKeyModifiersAndGlyphs) {
    struct Row {
        Case shortcut;
        const char* key;
        std::uint32_t modifiers;
        const char* glyphs;
    };
    const Row rows[] = {
        {Case::home, "h", 0x120000, "Ctrl+Shift+H"},
        {Case::back, "\b", 0x100000, "Ctrl+Backspace"},
        {Case::appSwitcher, "a", 0x120000, "Ctrl+Shift+A"},
        {Case::lock, "l", 0x100000, "Ctrl+L"},
        {Case::volumeUp, "\uF700", 0x120000, "Ctrl+Shift+↑"},
        {Case::volumeDown, "\uF701", 0x120000, "Ctrl+Shift+↓"},
        {Case::shake, "z", 0x180000, "Ctrl+Alt+Z"},
        {Case::rotateLeft, "\uF702", 0x100000, "Ctrl+←"},
        {Case::rotateRight, "\uF703", 0x100000, "Ctrl+→"},
        {Case::saveScreenshot, "s", 0x100000, "Ctrl+S"},
        {Case::copyScreenshot, "c", 0x120000, "Ctrl+Shift+C"},
        {Case::toggleRecording, "r", 0x120000, "Ctrl+Shift+R"},
        {Case::openURL, "l", 0x120000, "Ctrl+Shift+L"},
        {Case::installApp, "i", 0x100000, "Ctrl+I"},
        {Case::disconnect, "d", 0x120000, "Ctrl+Shift+D"},
        {Case::openInNewWindow, "n", 0x120000, "Ctrl+Shift+N"},
        {Case::reconnect, "r", 0x180000, "Ctrl+Alt+R"},
        {Case::newDevice, "n", 0x100000, "Ctrl+N"},
        {Case::bootOrShutDown, "o", 0x120000, "Ctrl+Shift+O"},
        {Case::erase, "e", 0x120000, "Ctrl+Shift+E"},
        {Case::takeControlBack, ".", 0x180000, "Ctrl+Alt+."},
    };
    ASSERT_EQ(std::size(rows), DeviceShortcut::allCases.size());
    for (const Row& row : rows) {
        EXPECT_EQ(DeviceShortcut::keyText(row.shortcut), row.key) << row.glyphs;
        EXPECT_EQ(DeviceShortcut::modifiers(row.shortcut), row.modifiers) << row.glyphs;
        EXPECT_EQ(DeviceShortcut::glyphs(row.shortcut), row.glyphs);
    }
    // The modifiers keep the desktop's order whatever the mask.
    EXPECT_EQ(DeviceShortcut::glyphs(U'p', 0x1E0000), "Ctrl+Alt+Shift+Super+P");
}

} // namespace
} // namespace obrisk
