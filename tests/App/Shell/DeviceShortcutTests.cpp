#include "App/Stage/DeviceShortcut.h"

#include "ShellPrinters.h"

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
        {Case::home, "h", 0x120000, "⇧⌘H"},
        {Case::back, "\b", 0x100000, "⌘⌫"},
        {Case::appSwitcher, "a", 0x120000, "⇧⌘A"},
        {Case::lock, "l", 0x100000, "⌘L"},
        {Case::volumeUp, "\uF700", 0x120000, "⇧⌘↑"},
        {Case::volumeDown, "\uF701", 0x120000, "⇧⌘↓"},
        {Case::shake, "z", 0x140000, "⌃⌘Z"},
        {Case::rotateLeft, "\uF702", 0x100000, "⌘←"},
        {Case::rotateRight, "\uF703", 0x100000, "⌘→"},
        {Case::saveScreenshot, "s", 0x100000, "⌘S"},
        {Case::copyScreenshot, "c", 0x120000, "⇧⌘C"},
        {Case::toggleRecording, "r", 0x120000, "⇧⌘R"},
        {Case::openURL, "l", 0x120000, "⇧⌘L"},
        {Case::installApp, "i", 0x100000, "⌘I"},
        {Case::disconnect, "d", 0x120000, "⇧⌘D"},
        {Case::openInNewWindow, "n", 0x120000, "⇧⌘N"},
        {Case::reconnect, "r", 0x140000, "⌃⌘R"},
        {Case::newDevice, "n", 0x100000, "⌘N"},
        {Case::bootOrShutDown, "b", 0x140000, "⌃⌘B"},
        {Case::erase, "e", 0x140000, "⌃⌘E"},
        {Case::takeControlBack, ".", 0x180000, "⌥⌘."},
    };
    ASSERT_EQ(std::size(rows), DeviceShortcut::allCases.size());
    for (const Row& row : rows) {
        EXPECT_EQ(DeviceShortcut::keyText(row.shortcut), row.key) << row.glyphs;
        EXPECT_EQ(DeviceShortcut::modifiers(row.shortcut), row.modifiers) << row.glyphs;
        EXPECT_EQ(DeviceShortcut::glyphs(row.shortcut), row.glyphs);
    }
    // The modifier glyphs keep their fixed order whatever the mask.
    EXPECT_EQ(DeviceShortcut::glyphs(U'p', 0x1E0000), "⌃⌥⇧⌘P");
}

} // namespace
} // namespace obrisk
