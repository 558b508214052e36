// Every reader of outside bytes, fed random and truncated input: none may crash, read past
// its input or loop (the sanitizers report the first two).
#include "EmulatorGRPC/AndroidListing.h"
#include "EmulatorGRPC/AndroidPrefsXML.h"
#include "EmulatorGRPC/EmulatorEndpoint.h"
#include "EmulatorGRPC/EmulatorMessages.h"
#include "EmulatorGRPC/HTTP2Frames.h"
#include "EmulatorGRPC/HelperFrames.h"
#include "EmulatorGRPC/LogcatLine.h"

#include <gtest/gtest.h>

#include <random>

namespace obrisk {
namespace {

TEST(ByteReaders, RandomInputNeverCrashes) {
    std::mt19937 random(1213);
    const std::string alphabet =
        "0123456789 |:.=\n\r\x01\xFF\xC3\xA9<>/\"'abcdefghijkl-+ShortcutInfo {id=Intent { act=";
    for (int round = 0; round < 2000; ++round) {
        WireBytes data(random() % 96);
        for (auto& b : data) {
            b = round % 2 ? static_cast<std::uint8_t>(random())
                          : static_cast<std::uint8_t>(alphabet[random() % alphabet.size()]);
        }
        std::string text(data.begin(), data.end());

        (void)EmulatorMessages::frame(data);
        (void)EmulatorMessages::pixels(data);
        (void)EmulatorMessages::status(data);
        (void)EmulatorMessages::coordinates(data);
        (void)HelperFrames::apps(data);
        (void)HelperFrames::display(data);
        auto helperBuffer = data;
        (void)HelperFrames::takeReady(helperBuffer);
        (void)HelperFrames::take(helperBuffer);
        auto http2Buffer = data;
        if (auto frames = HTTP2::takeFrames(http2Buffer)) {
            for (const auto& frame : *frames) {
                (void)HTTP2::dataPayload(frame);
            }
        }
        (void)HTTP2::initialWindow(data);
        GRPCMessageBuffer messages;
        (void)messages.append(data);
        (void)LogcatLine::parse(text);
        (void)AndroidListing::entries(text, "/sdcard");
        (void)AndroidListing::shortcuts(text);
        (void)AndroidPrefsXML::entries(data);
        (void)EmulatorEndpoint::parse(text, "emulator-5554");
    }
}

} // namespace
} // namespace obrisk
