/*
 * Feeds pictures encoded on the spot by libx265 through the decoder and the frame reader, and
 * checks which ones come out, at what size and under which generation. The encoder helper turns a
 * drawn pattern into chunks, a recorder collects what the decoder's callback reports, and each
 * test compares that record with the chunks it fed. Order matters throughout: a decoder shows
 * nothing until a key frame with its parameter sets has arrived, and a stream reset puts it back
 * into that waiting state.
 */
#include "Devices/iPhone/Stream/IPhoneFrameDecoder.h"
#include "Devices/iPhone/Stream/IPhoneFrameReader.h"
#include "Platform/Media/VideoEncoder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

// libx265 keeps some of each encoder's filter buffers after the encoder is closed; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by name, so it needs C linkage and has to stay outside
    // the namespace. A leak is ignored when a frame of its allocation stack matches the text after
    // the colon.
    return "leak:libx265\n";
}

namespace obrisk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bridge video chunks from libx265: one picture each, parameter sets in front of the first. The
// picture is dark with a white block that moves from frame to frame; `screen` paints only that top
// left part, the rest stays dark padding.
std::vector<Bytes> encodeChunks(int width, int height, int frames, PixelSize screen,
                                bool keyEveryFrame = false) {
    // Declared before the encoder, so it is destroyed after it: the callback below appends to it
    // by reference for as long as the encoder lives.
    std::vector<Bytes> chunks;
    VideoEncoder encoder(
        {.width = width,
         .height = height,
         .frameRate = 30,
         .keyFrameInterval = keyEveryFrame ? std::chrono::microseconds(1) : std::chrono::seconds(10)},
        [&](EncodedSample sample) {
            // The parameter sets go in as they are and only the sample data is converted to Annex
            // B. Later chunks carry no sets, which lets a test feed a predicted picture that
            // cannot be decoded on its own.
            Bytes chunk = chunks.empty() ? sample.format->parameterSets : Bytes{};
            Bytes units = nal::annexB(sample.data);
            chunk.insert(chunk.end(), units.begin(), units.end());
            chunks.push_back(std::move(chunk));
        });
    RasterImage image = RasterImage::filled(width, height);
    for (int i = 0; i < frames; ++i) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Lights every third diagonal of 16-pixel cells and shifts it with each frame. The
                // top left cell is white for i = 0, dark for 1 and 2, and white again for 3, so
                // neighbouring frames differ over the whole screen area.
                const bool block = x < screen.width && y < screen.height && ((x / 16 + y / 16 + i) % 3 == 0);
                std::uint8_t* pixel = image.row(y) + x * 4;
                pixel[0] = pixel[1] = pixel[2] = block ? 255 : 0;
            }
        }
        encoder.encode(image.pixels.data(), image.bytesPerRow, std::chrono::milliseconds(33) * i);
    }
    // Pictures still held in the encoder reach the callback here; without the flush the returned
    // list could be short.
    encoder.flush();
    return chunks;
}

// Records each callback as visible size, generation and changed flag. The callback keeps a pointer
// to this object, so declare it before the decoder and do not move it while the decoder is in use.
struct Shown {
    std::vector<std::tuple<PixelSize, std::uint64_t, bool>> frames;
    IPhoneFrameDecoder::OnFrame callback() {
        return [this](PixelSize visible, std::uint64_t generation, bool changed) {
            frames.emplace_back(visible, generation, changed);
        };
    }
};

TEST(IPhoneFrameDecoder, DecodesRealHEVCFromTheKeyFrameOnAndCropsThePadding) {
    const auto chunks = encodeChunks(1184, 2560, 3, {1170, 2532});
    ASSERT_EQ(chunks.size(), 3u);
    Shown shown;
    IPhoneFrameDecoder decoder(shown.callback());
    EXPECT_EQ(decoder.screenshot(), std::nullopt);
    EXPECT_EQ(decoder.latest(), std::nullopt);

    decoder.decode(chunks[1], 1); // no key frame yet: dropped
    EXPECT_TRUE(shown.frames.empty());
    // The same stream again from its key frame, under generation 2. The picture dropped above must
    // leave no trace, neither in the count of 3 below nor as a frame of generation 1.
    for (const auto& chunk : chunks) {
        decoder.decode(chunk, 2);
    }
    ASSERT_EQ(shown.frames.size(), 3u);
    for (const auto& [visible, generation, changed] : shown.frames) {
        EXPECT_EQ(visible, (PixelSize{1170, 2532}));
        EXPECT_EQ(generation, 2u);
        EXPECT_TRUE(changed);
    }
    EXPECT_EQ(decoder.latest()->count, 3);
    auto screenshot = decoder.screenshot();
    ASSERT_TRUE(screenshot);
    EXPECT_EQ(screenshot->width, 1170);
    EXPECT_EQ(screenshot->height, 2532);
    // The picture handed on for showing is the visible screen too, without the encoder's padding.
    EXPECT_EQ(decoder.latest()->picture->width(), 1170);
    EXPECT_EQ(decoder.latest()->picture->height(), 2532);
    EXPECT_EQ(decoder.latest()->picture->image().height, 2532);
    EXPECT_EQ(decoder.openings(), 1);
}

TEST(IPhoneFrameDecoder, AResetWaitsForTheNextKeyFrameAndNewParameterSetsReopenOnce) {
    const auto first = encodeChunks(64, 128, 3, {64, 128});
    Shown shown;
    IPhoneFrameDecoder decoder(shown.callback());
    decoder.decode(first[0], 1);
    decoder.decode(first[1], 1);
    ASSERT_EQ(shown.frames.size(), 2u);
    EXPECT_EQ(std::get<0>(shown.frames[0]), (PixelSize{64, 128})); // no candidate: the whole frame

    // Forgets the progress of the stream, not the frames already shown: the record stays at two.
    decoder.resetStream();
    decoder.decode(first[2], 3); // a predicted picture after the reset
    EXPECT_EQ(shown.frames.size(), 2u);

    // A new size brings new parameter sets. Both pictures are key frames, yet the decoder opens
    // just once for this stream, making two openings with the first one.
    const auto second = encodeChunks(96, 160, 2, {96, 160}, true);
    for (const auto& chunk : second) {
        decoder.decode(chunk, 3);
    }
    ASSERT_EQ(shown.frames.size(), 4u);
    EXPECT_EQ(std::get<0>(shown.frames[3]), (PixelSize{96, 160}));
    EXPECT_EQ(decoder.openings(), 2);
    EXPECT_EQ(decoder.latest()->picture->width(), 96);
}

// Request 1 measures, requests 2 to 59 repeat its answer although the plane has changed, and
// request 60 sees the change. Calling visibleSize directly keeps the count exact, as no decoded
// picture adds requests of its own.
TEST(IPhoneFrameDecoder, VisibleSizeIsMeasuredAgainOnlyEverySixtiethRequest) {
    IPhoneFrameDecoder decoder({});
    std::vector<std::uint8_t> luma(1184 * 2560, 16);
    LumaPlane plane{luma.data(), 1184, 1184, 2560};
    EXPECT_EQ(decoder.visibleSize(1184, 2560, plane), (PixelSize{1170, 2532}));
    // Row 2555 lies below the 2532 rows of the smaller screen, so the content now reaches 2556
    // rows and only 1179 by 2556 can hold it.
    luma[2555 * 1184 + 10] = 235; // now reaching the larger screen
    for (int request = 2; request < 60; ++request) {
        ASSERT_EQ(decoder.visibleSize(1184, 2560, plane), (PixelSize{1170, 2532})) << request;
    }
    EXPECT_EQ(decoder.visibleSize(1184, 2560, plane), (PixelSize{1179, 2556}));
    luma[2555 * 1184 + 10] = 16;
    EXPECT_EQ(decoder.visibleSize(1184, 2560, plane), (PixelSize{1179, 2556})); // extents only grow
}

// Writes one byte stream of pictures and events, then reads it back in a single pass. Accepted
// events are link 1, reconnecting 2 and link 3; the pictures that survive carry 0, 1, 1 and 3.
TEST(IPhoneFrameReader, PicturesCountUnderTheLastAcceptedEventAndWaitForAKeyFrameAfterIt) {
    namespace W = IPhoneBridgeWire;
    const auto stream = encodeChunks(64, 128, 3, {64, 128});
    W::Bytes bytes;
    auto video = [&](const Bytes& chunk) {
        W::appendFrame(bytes, static_cast<std::uint8_t>(W::FrameKind::video), chunk);
    };
    // Events arrive here with their frame header already on, unlike the video chunks, which get
    // theirs in the helper above.
    auto append = [&](const W::Bytes& frame) { bytes.insert(bytes.end(), frame.begin(), frame.end()); };
    video(stream[0]); // before any event: generation 0, never fresh
    append(W::linkEvent(1, "usb"));
    video(stream[0]);
    video(stream[1]);
    append(W::reconnectingEvent(2));
    append(W::linkEvent(2, "usb")); // not above the last accepted: ignored
    video(stream[2]); // a predicted picture after a reset: dropped
    append(W::linkEvent(3, "network"));
    video(stream[0]);
    // The length follows the kind byte, lowest byte first: 01 00 00 02 is 0x02000001, or 33554433.
    // The reader stops at this header, so link 4 behind it never shows up among the events.
    bytes.insert(bytes.end(), {2, 0x01, 0x00, 0x00, 0x02}); // 32 MiB + 1: the end
    append(W::linkEvent(4, "usb"));

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // Nobody reads yet, so the whole stream must fit into the pipe's buffer or this write would
    // block for good. Small 64 by 128 pictures keep it short; larger ones would need a writing
    // thread.
    ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    Shown shown;
    IPhoneFrameDecoder decoder(shown.callback());
    std::vector<W::FrameEvent> events;
    IPhoneFrameReader::read(ends[0], decoder, [&](const W::FrameEvent& event) { events.push_back(event); });
    ::close(ends[0]);

    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], (W::FrameEvent{W::FrameEvent::Kind::link, 3, "network"}));
    std::vector<std::uint64_t> generations;
    for (const auto& frame : shown.frames) {
        generations.push_back(std::get<1>(frame));
    }
    EXPECT_EQ(generations, (std::vector<std::uint64_t>{0, 1, 1, 3}));
}

} // namespace
} // namespace obrisk
