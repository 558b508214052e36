#include "App/Panels/Logs/LogNormalizer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace obrisk {
namespace {

TEST(LogNormalizer, NumbersHexLiteralsAndUUIDsCollapse) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"pid 412 exited", "pid # exited"},
        {"addr=0x7f3a", "addr=0x#"},
        {"0X1F", "0x#"},
        {"0x", "#x"},
        {"0xZ", "#xZ"},
        {"0x1g", "0x#g"},
        {"[0xABCDEFG]", "[0x#G]"},
        {"abc123", "abc#"},
        {"-42", "-#"},
        {"build 1.2.3", "build #.#.#"},
        {"1e10", "#e#"},
        {"deadbeef", "deadbeef"},
        {"12ab34", "#ab#"},
        {"deadbeef-cafe-babe-f00d-facefeedbead", "{uuid}"},
        {"DEADBEEF-CAFE-BABE-F00D-FACEFEEDBEAD", "{uuid}"},
        {"id=deadbeef-cafe-babe-f00d-facefeedbead", "id={uuid}"},
        {"deadbeef-cafe-babe-f00d-facefeedbeadff", "{uuid}ff"},
        {"xdeadbeef-cafe-babe-f00d-facefeedbead", "xdeadbeef-cafe-babe-f#d-facefeedbead"},
        // One byte short of a UUID: only the digit runs go.
        {"deadbeef-cafe-babe-f00d-facefeedbea", "deadbeef-cafe-babe-f#d-facefeedbea"},
        {"café 12", "café #"},
        {"", ""},
    };
    for (const auto& [message, key] : cases) {
        EXPECT_EQ(LogNormalizer::normalize(message), key) << message;
    }
}

TEST(LogNormalizer, LongMessagesKeepEveryMultiByteCharacter) {
    std::string message;
    for (int i = 0; i < 40; ++i) {
        message += "Größe " + std::to_string(i * 1013) + " — ";
    }
    std::string key = LogNormalizer::normalize(message);
    EXPECT_EQ(key.find_first_of("0123456789"), std::string::npos);
    EXPECT_NE(key.find("Größe # — Größe #"), std::string::npos);
}

} // namespace
} // namespace obrisk
