#include "Devices/iPhone/Bridge/BridgeDiagnostics.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

struct Digest {
    BridgeDiagnostics diagnostics;
    std::vector<std::string> lines;
    std::vector<std::string> links;
    Digest() {
        diagnostics.now = [] { return 100.0; };
        diagnostics.record = [this](std::string_view link, const PhoneLinkHealth::Counts&) {
            links.emplace_back(link);
        };
    }
};

TEST(BridgeDiagnostics, CutsChunksIntoLinesAndBoundsWhatItKeeps) {
    Digest digest;
    auto& d = digest.diagnostics;
    d.append("abc");
    d.append("def\nghi");
    EXPECT_EQ(d.tail, "abcdef\n");
    EXPECT_EQ(d.pending, "ghi");

    BridgeDiagnostics longLine;
    longLine.append(std::string(4000, 'a') + std::string(1000, 'b'));
    EXPECT_TRUE(longLine.pending.empty());
    EXPECT_EQ(longLine.tail, std::string(599, 'b') + "\n");

    BridgeDiagnostics wide; // characters, not bytes: no character is cut in two
    wide.append(std::string(700, 'x') + "\n" + std::string(300, 'x') + "\xC3\xA9\n");
    EXPECT_EQ(wide.tail.size(), 601u);
    EXPECT_EQ(wide.tail.substr(wide.tail.size() - 3), "\xC3\xA9\n");

    BridgeDiagnostics blank;
    blank.append("\n\n");
    EXPECT_TRUE(blank.tail.empty());
}

TEST(BridgeDiagnostics, StatisticsLinesFeedTheHealthAndNeverTheTail) {
    Digest digest;
    auto& d = digest.diagnostics;
    d.append("iphone quality bytes_per_sec=2000000 link=network sequence_gaps=4\n");
    d.append("iphone quality bytes_per_sec=1000\n");
    EXPECT_TRUE(d.tail.empty());
    EXPECT_EQ(digest.links, (std::vector<std::string>{"network", "unknown"}));
    EXPECT_EQ(d.health.bytes, 1000);
    EXPECT_EQ(BridgeDiagnostics::link("iphone quality  link= x"), "");
}

TEST(BridgeDiagnostics, KnownFailuresBecomeAdvice) {
    const std::string call = "error: com.apple.dt.CoreDeviceError Integer(9022) A phone or VoIP call is "
                             "currently in progress on the device.";
    Digest digest;
    auto& d = digest.diagnostics;
    d.append("starting\n" + call + "\nx\n");
    EXPECT_EQ(d.tail, "The iPhone can't share its screen during a phone or VoIP call. Finish the call, then "
                      "reconnect.\nx\n");

    BridgeDiagnostics partial;
    partial.append(
        "com.apple.dt.CoreDeviceError A phone or VoIP call is currently in progress on the device.\n");
    EXPECT_NE(partial.tail.find("CoreDeviceError"), std::string::npos);

    BridgeDiagnostics reach;
    reach.append("early\npaired-device discovery or assertion timed out after 10 s\n");
    EXPECT_EQ(
        reach.endMessage(),
        "Can't reach the iPhone\nWake it, unlock it and join the Wi-Fi of this computer, then Try Again.");
}

TEST(BridgeDiagnostics, TheEndMessageCountsAnUnterminatedLastLine) {
    BridgeDiagnostics d;
    EXPECT_EQ(d.endMessage(),
              "iPhone stopped sharing its screen\nCheck the cable, unlock it, then Try Again.");
    d.append("  \nno device with that UDID");
    EXPECT_EQ(d.endMessage(), "no device with that UDID");
    EXPECT_EQ(d.pending, "no device with that UDID"); // the digest itself is unchanged
    EXPECT_EQ(d.tail, "  \n");
}

} // namespace
} // namespace obrisk
