// Annex-B splitting and the configurations a stream's packer takes, over streams the ffmpeg command
// encoded.

#include "Devices/Stream/AnnexBPacker.h"
#include "VideoFixtures.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using namespace videofixture;
using Bytes = AgentWire::Bytes;

std::vector<Bytes> units(const Bytes& bytes) {
    std::vector<Bytes> out;
    for (AnnexBPacker::Unit unit : AnnexBPacker::nalUnits(bytes)) {
        out.emplace_back(unit.begin(), unit.end());
    }
    return out;
}

TEST(AnnexBPacker, SplitsUnitsAtThreeAndFourByteStartCodes) {
    struct Case {
        Bytes bytes;
        std::vector<Bytes> units;
    };
    std::vector<Case> cases{
        {{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB}, {{0x67, 0xAA}, {0x68, 0xBB}}},
        // The zero before a 4-byte start code belongs to the code.
        {{0, 0, 1, 0x67, 0, 0, 0, 1, 0x68}, {{0x67}, {0x68}}},
        {{0x67, 0x68, 0x69}, {}},
        {{0, 0, 1}, {}},
        {{0, 0}, {}},
        {{0, 0, 1, 0, 0, 1, 0x65}, {{}, {0x65}}},
        // Bytes before the first start code go; trailing zeros other than a code's stay.
        {{9, 9, 0, 0, 1, 0x65, 0, 0}, {{0x65, 0, 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(units(c.bytes), c.units) << ::testing::PrintToString(c.bytes);
    }
}

TEST(AnnexBPacker, TakesOnlyParameterSetsTheDecoderAccepts) {
    EncodedStream stream = EncodedStream::make({.width = 64, .height = 128, .frames = 2});
    AnnexBPacker packer(stream.hello());
    EXPECT_FALSE(packer.sample(stream.frames[0].data, 0)) << "no configuration yet";

    ASSERT_TRUE(packer.configure(stream.config));
    auto format = packer.format();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->width, 64);
    EXPECT_EQ(format->height, 128);
    auto sample = packer.sample(stream.frames[0].data, 1234);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->format, format);
    EXPECT_EQ(sample->ptsMicros, 1234);

    // A broken SPS, a payload without start codes and one without a PPS keep the old format.
    Bytes broken = stream.config;
    broken.resize(9);
    Bytes sps = units(stream.config).at(0);
    Bytes spsOnly{0, 0, 0, 1};
    spsOnly.insert(spsOnly.end(), sps.begin(), sps.end());
    for (const Bytes& payload : {broken, Bytes{0x67, 0x42, 0x00}, spsOnly}) {
        EXPECT_FALSE(packer.configure(payload));
        EXPECT_EQ(packer.format(), format);
    }
    EXPECT_FALSE(packer.sample(Bytes{1, 2, 3}, 0)) << "a frame without units";
}

} // namespace
} // namespace obrisk
