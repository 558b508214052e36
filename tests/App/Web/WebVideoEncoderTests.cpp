/*
 * Checks H.264 packaging and the encoder's key-frame, size and JPEG rules. Encoder tests feed
 * one-colour pictures through encode() and look at the bytes in two ways: unitTypes() lists the
 * units in them, and probe() and decodeOne() write them to a file and hand it to ffprobe or
 * ffmpeg, which must therefore be on the path. One encoder is kept across frames where key-frame
 * state matters, and made anew for each size where it doesn't. JPEG output is read back with
 * ImageDecoder instead.
 */
#include "App/Web/WebTestParts.h"
#include "App/Web/WebVideoEncoder.h"
#include "Platform/Image/ImageDecoder.h"
#include "Runtime/Paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace obrisk {
namespace {

using namespace webtest;
using namespace std::string_literals;

// The types of the units in Annex B bytes with four-byte start codes, in order.
std::vector<int> unitTypes(const std::string& bytes) {
    std::vector<int> types;
    // The s suffix keeps the zero bytes in the pattern, where a plain C string would end at the
    // first one. The bound on at + 4 skips a start code with no byte behind it.
    for (std::size_t at = bytes.find("\0\0\0\1"s); at != std::string::npos && at + 4 < bytes.size();
         at = bytes.find("\0\0\0\1"s, at + 4)) {
        // The low five bits of the byte after the start code are the unit type: 0x67 gives 7 and
        // 0x65 gives 5.
        types.push_back(bytes[at + 4] & 0x1F);
    }
    return types;
}

// What a real decoder makes of a stream: the frame count and size ffprobe reports.
std::string probe(const std::string& stream) {
    PrivateFolder folder("web-stream");
    std::string file = (folder.path() / "stream.h264").string();
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before the command opens it.
    std::ofstream(file, std::ios::binary) << stream;
    std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=width,height,nb_read_frames -of csv=p=0 '" +
                          file + "'";
    // Stays empty when the command can't be started, which then fails the caller's comparison.
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe)) {
            out += chunk;
        }
        pclose(pipe);
    }
    return out;
}

TEST(H264Packets, PutsEveryUnitBehindAFourByteStartCodeWithTheParameterSetsInFront) {
    // A missing expected value means the input must be refused as a whole. In the first case a
    // three-byte start code grows to four bytes; in the second the sets, given with mixed start
    // codes, come out first and in their own order.
    struct Case {
        std::string units, sets;
        std::optional<std::string> expected;
    } cases[] = {
        {"\0\0\1\x65xy\0\0\0\1\x41z"s, "", "\0\0\0\1\x65xy\0\0\0\1\x41z"s},
        {"\0\0\0\1\x65x"s, "\0\0\0\1\x67s\0\0\1\x68p"s, "\0\0\0\1\x67s\0\0\0\1\x68p\0\0\0\1\x65x"s},
        {"junk\0\0\1\x65"s, "", std::nullopt}, // bytes before the first start code
        {"\0\0\1\0\0\1\x65"s, "", std::nullopt}, // an empty unit
        {"", "", std::nullopt},
        {"\0\0\0\1\x65"s, "\x67"s, std::nullopt}, // damaged parameter sets
    };
    for (const Case& c : cases) {
        EXPECT_EQ(H264Packets::annexB(c.units, c.sets), c.expected);
    }
}

TEST(WebVideoEncoder, StartsWithAKeyFrameAndMakesKeyFramesOnlyWhenAskedOrResized) {
    WebVideoEncoder encoder(WebCodec::h264);
    std::string stream;
    // The stripe moves with the shade, so the pictures differ in more than colour: shade 10 puts
    // it in row 10 and shade 60 in row 20. Each output is also appended to the stream, so probe()
    // sees the frames in coding order.
    auto frame = [&](std::size_t width, std::size_t height, std::uint8_t shade) {
        WebVideoEncoder::Output out =
            encoder.encode(*WebPixelBuffer::owning(picture(width, height, shade, shade % 40)));
        stream += out.data;
        return out;
    };

    WebVideoEncoder::Output first = frame(64, 48, 10);
    EXPECT_TRUE(first.isKey);
    ASSERT_GE(first.data.size(), 5u);
    EXPECT_EQ(first.data.substr(0, 4), "\0\0\0\1"s);
    std::vector<int> types = unitTypes(first.data);
    // At least three, because other units may stand between the parameter sets and the slice; only
    // the first two and the last are pinned.
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types[0], 7); // sequence parameter set
    EXPECT_EQ(types[1], 8); // picture parameter set
    EXPECT_EQ(types.back(), 5); // the picture itself, an IDR slice

    WebVideoEncoder::Output delta = frame(64, 48, 20);
    EXPECT_FALSE(delta.isKey);
    for (int type : unitTypes(delta.data)) {
        EXPECT_NE(type, 7);
        EXPECT_NE(type, 8);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(frame(64, 48, static_cast<std::uint8_t>(30 + i)).isKey) << "no key frames of its own";
    }
    // One request buys one key frame: the frame after it is a delta again, though the test doesn't
    // reset the flag.
    encoder.needsKey = true;
    EXPECT_TRUE(frame(64, 48, 60).isKey);
    EXPECT_FALSE(frame(64, 48, 70).isKey);
    // Nine frames are 1 first, 1 delta, 5 in the loop and 2 around the request. This runs before
    // the size changes, so one size describes the whole stream.
    EXPECT_EQ(probe(stream), "64,48,9\n") << "a real decoder reads every frame";

    // A new size (a rotation) makes a new session, which starts with a key frame.
    WebVideoEncoder::Output turned = frame(48, 64, 80);
    EXPECT_TRUE(turned.isKey);
    EXPECT_EQ(unitTypes(turned.data)[0], 7);
}

// The picture a real decoder makes of one frame, as RGB rows.
std::vector<std::uint8_t> decodeOne(const std::string& stream, int width, int height) {
    PrivateFolder folder("web-odd");
    std::string file = (folder.path() / "odd.h264").string();
    std::ofstream(file, std::ios::binary) << stream;
    std::string command = "ffmpeg -v error -i '" + file + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -";
    std::vector<std::uint8_t> out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::uint8_t chunk[4096];
        // Raw pixels may hold zero bytes, so they are read by count and not as text lines.
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
            out.insert(out.end(), chunk, chunk + n);
        }
        pclose(pipe);
    }
    EXPECT_EQ(out.size(), static_cast<std::size_t>(width * height * 3));
    return out;
}

TEST(WebVideoEncoder, OddSidesAreCodedWholeWithTheLastRowAndColumnRepeated) {
    // Every side combination: the last row carries a green stripe, which must survive.
    for (auto [width, height] : {std::pair{49, 65}, std::pair{48, 65}, std::pair{49, 64}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        WebVideoEncoder encoder(WebCodec::h264);
        // The stripe's green is 255 - 40 = 215 against 40 elsewhere. The limits of 90 and 170
        // below lie between the two and leave room for coding loss.
        WebVideoEncoder::Output out = encoder.encode(
            *WebPixelBuffer::owning(picture(std::size_t(width), std::size_t(height), 40, height - 1)));
        EXPECT_EQ(std::make_pair(out.width, out.height), std::make_pair(width, height))
            << "the page crops to this";
        // Rounds up to the next even number: 49 becomes 50, 65 becomes 66, and 64 stays 64.
        const int coded = (width + 1) & ~1, codedHeight = (height + 1) & ~1;
        EXPECT_EQ(probe(out.data), std::to_string(coded) + "," + std::to_string(codedHeight) + ",1\n");
        const auto rgb = decodeOne(out.data, coded, codedHeight);
        // The size was already reported by decodeOne(); going on would index past the end of a
        // short picture.
        if (rgb.size() != static_cast<std::size_t>(coded * codedHeight * 3)) {
            continue;
        }
        auto green = [&](int x, int y) { return int(rgb[std::size_t((y * coded + x) * 3 + 1)]); };
        EXPECT_LT(green(width / 2, height / 2), 90);
        EXPECT_GT(green(width / 2, height - 1), 170) << "the last row is in the picture";
        EXPECT_GT(green(width - 1, height - 1), 170) << "and so is the last column";
        EXPECT_GT(green(coded - 1, codedHeight - 1), 170) << "the padding repeats them";
    }
}

TEST(WebVideoEncoder, JpegFramesAreWholePicturesAndAlwaysKeys) {
    WebVideoEncoder encoder(WebCodec::jpeg);
    // The answer must be a key frame whether or not one was asked for.
    for (bool askKey : {false, true}) {
        encoder.needsKey = askKey;
        WebVideoEncoder::Output out = encoder.encode(*WebPixelBuffer::owning(picture(33, 17, 90)));
        EXPECT_TRUE(out.isKey);
        EXPECT_EQ(std::make_pair(out.width, out.height), std::make_pair(33, 17));
        auto decoded = ImageDecoder::decode(out.data);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 33u);
        EXPECT_EQ(decoded->height, 17u);
    }
    // A picture that can't be read fails the frame.
    EXPECT_THROW(encoder.encode(*WebPixelBuffer::owning(BGRAImage{})), WebEncodeFailure);
    EXPECT_EQ(webCodecFrom("h264"), WebCodec::h264);
    EXPECT_EQ(webCodecFrom("png"), std::nullopt);
}

} // namespace
} // namespace obrisk
