#include "App/Stage/StageCopy.h"

#include "Devices/Contract/ShellGeometryPrinters.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

TEST(StageCopy, SplitTakesTheFirstLineAsTitleOnlyWhenBothPartsHoldText) {
    struct Case {
        const char* message;
        StageCopy::Split expected;
    };
    const Case cases[] = {
        {"Phone locked\nUnlock it", {"Phone locked", "Unlock it"}},
        {"USB cable unplugged.", {"Can't connect", "USB cable unplugged."}},
        {"", {"Can't connect", std::nullopt}},
        {"Title\n\nMore text", {"Title", "\nMore text"}},
        {"\nWhole message", {"Can't connect", "\nWhole message"}},
        {"Title\n", {"Can't connect", "Title\n"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StageCopy::split(c.message, "Can't connect"), c.expected) << c.message;
    }
}

TEST(StageCopy, SymbolTakesTheFirstRuleThatMatchesCaseSensitively) {
    const std::pair<const char*, const char*> cases[] = {
        {"Unlock your iPhone", "lock.iphone"},
        {"Wake the phone", "lock.iphone"},
        {"unlock your iPhone", "fallback"},
        {"The camera and the cable", "video.slash"},
        {"Turn on Developer Mode", "hammer.slash"},
        {"USB cable unplugged", "cable.connector.slash"},
        {"The device is busy", "lock"},
        {"Already in use by another app", "lock"},
        {"Something else", "fallback"},
    };
    for (auto [text, symbol] : cases) {
        EXPECT_EQ(StageCopy::symbol(text, "fallback"), symbol) << text;
    }
}

} // namespace
} // namespace obrisk
