#include "Devices/Contract/PacketFeed.h"

#include "Devices/Contract/FrameFeed.h"
#include "Runtime/Clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrisk {
namespace packetFeedTests {

using namespace std::chrono_literals;

EncodedSample packet(std::size_t bytes) {
    EncodedSample sample;
    sample.data.assign(bytes, 0x01);
    return sample;
}

// A picture of one size that converts to pixels, or fails to.
struct ConvertingPicture final : DecodedFrame {
    bool converts = true;
    int width() const override { return 2; }
    int height() const override { return 2; }
    RasterImage image() const override { return converts ? RasterImage::filled(2, 2) : RasterImage{}; }
};

TEST(PacketFeed, KeepsTheGroupSinceTheLastKeyFrameAndHandsItToASubscriberFirst) {
    auto feed = std::make_shared<PacketFeed>();
    feed->publish(packet(1), false);
    EXPECT_EQ(feed->kept(), 0u) << "nothing before a key frame";
    feed->publish(packet(10), true);
    feed->publish(packet(11), false);
    feed->publish(packet(12), false);
    EXPECT_EQ(feed->kept(), 3u);
    EncodedSample picture;
    picture.picture = std::make_shared<PixelFrame>();
    feed->publish(picture, false);
    EXPECT_EQ(feed->kept(), 3u) << "decoded pictures are passed on, never kept";

    std::vector<std::string> got;
    PacketSubscription taking = feed->subscribe(
        [&](const EncodedSample& sample) { got.push_back("replay " + std::to_string(sample.data.size())); },
        [&](const EncodedSample& sample, bool kept) {
            got.push_back(std::string(kept ? "kept " : "live ") + (sample.picture ? "picture" : "sample"));
        });
    EXPECT_TRUE(feed->wanted());
    EXPECT_EQ(got, (std::vector<std::string>{"replay 10", "replay 11", "replay 12"})) << "oldest first";
    feed->publish(packet(13), false);
    feed->publish(picture, false);
    EXPECT_EQ(got.back(), "live picture");
    EXPECT_EQ(got.size(), 5u);
    taking.reset();
    EXPECT_FALSE(feed->wanted());
    feed->publish(packet(14), false);
    EXPECT_EQ(got.size(), 5u) << "nothing after the subscription ended";

    feed->clear();
    EXPECT_EQ(feed->kept(), 0u) << "a stream that ended keeps nothing";
}

TEST(PacketFeed, AGroupPast64MiBIsDroppedUntilTheNextKeyFrame) {
    auto feed = std::make_shared<PacketFeed>();
    feed->publish(packet(1), true);
    EncodedSample big = packet(33u * 1024 * 1024);
    feed->publish(big, false);
    EXPECT_EQ(feed->kept(), 2u);
    feed->publish(big, false);
    EXPECT_EQ(feed->kept(), 0u) << "over 64 MiB: emptied";
    feed->publish(packet(1), false);
    EXPECT_EQ(feed->kept(), 0u) << "and not kept again until a key frame";
    feed->publish(packet(1), true);
    EXPECT_EQ(feed->kept(), 1u);
}

// Decoded pictures are copied out only while someone takes them, stamped with the host clock.
TEST(PacketFeed, OffersDecodedPicturesOnlyWhileWanted) {
    VirtualClock clock;
    clock.advance(3s);
    auto feed = std::make_shared<PacketFeed>();
    ConvertingPicture picture;
    feed->offer(picture, clock); // nobody subscribes: nothing to hand on
    std::vector<EncodedSample> got;
    PacketSubscription taking = feed->subscribe(
        [](const EncodedSample&) {}, [&](const EncodedSample& sample, bool) { got.push_back(sample); });
    EXPECT_TRUE(got.empty());
    feed->offer(picture, clock);
    picture.converts = false;
    feed->offer(picture, clock);
    ASSERT_EQ(got.size(), 1u) << "a picture that cannot be converted is skipped";
    ASSERT_TRUE(got[0].picture);
    EXPECT_EQ(got[0].picture->width, 2);
    EXPECT_EQ(got[0].picture->pixels.size(), 16u);
    EXPECT_EQ(got[0].presentationTime, PacketFeed::hostTime(clock));
    EXPECT_EQ(feed->kept(), 0u);
}

// A picture's pixels come blue first whatever order its image has them in: a red-first one (the
// emulator's) is turned, one of wider components is skipped rather than read as bytes it is not.
TEST(PacketFeed, APicturesPixelsComeBlueFirst) {
    struct Shaded final : DecodedFrame {
        PixelFormat format;
        explicit Shaded(PixelFormat format) : format(format) { }
        int width() const override { return 2; }
        int height() const override { return 1; }
        RasterImage image() const override {
            RasterImage image = RasterImage::filled(2, 1, format);
            if (format != PixelFormat::rgba16) {
                image.pixels = {10, 20, 30, 255, 40, 50, 60, 255};
            }
            return image;
        }
    };
    const std::vector<std::pair<PixelFormat, std::vector<std::uint8_t>>> cases{
        {PixelFormat::bgra8, {10, 20, 30, 255, 40, 50, 60, 255}},
        {PixelFormat::rgba8, {30, 20, 10, 255, 60, 50, 40, 255}},
        {PixelFormat::rgba16, {}},
    };
    for (const auto& [format, blueFirst] : cases) {
        std::shared_ptr<PixelFrame> frame = PacketFeed::pixels(Shaded(format));
        if (blueFirst.empty()) {
            EXPECT_FALSE(frame) << static_cast<int>(format);
            continue;
        }
        ASSERT_TRUE(frame) << static_cast<int>(format);
        EXPECT_EQ(frame->pixels, blueFirst) << static_cast<int>(format);
    }
}

// A subscription to the samples alone takes every compressed sample, published or passed, and no
// picture; a passed sample reaches no other subscription and is kept nowhere, and pictures are
// offered only while a subscription takes them.
TEST(PacketFeed, ASubscriptionToTheSamplesAloneTakesCompressedSamplesOnly) {
    VirtualClock clock;
    auto feed = std::make_shared<PacketFeed>();
    int unwanted = 0;
    feed->setOnUnwanted([&] { ++unwanted; });
    feed->publish(packet(10), true);
    std::vector<std::string> got;
    PacketSubscription writing = feed->subscribeToSamples([&](const EncodedSample& sample, bool keyFrame) {
        got.push_back(std::string(keyFrame ? "key " : "sample ") + std::to_string(sample.data.size()));
    });
    EXPECT_TRUE(feed->samplesWanted());
    EXPECT_FALSE(feed->picturesWanted());
    EXPECT_TRUE(got.empty()) << "the kept group is not replayed";
    ConvertingPicture picture;
    feed->offer(picture, clock);
    feed->pass(packet(20), true);
    feed->pass(packet(21), false);
    feed->publish(packet(22), false);
    EXPECT_EQ(got, (std::vector<std::string>{"key 20", "sample 21", "sample 22"}));
    EXPECT_EQ(feed->kept(), 2u) << "passed samples are not kept";

    std::vector<std::string> clip;
    PacketSubscription taking = feed->subscribe(
        [](const EncodedSample&) {},
        [&](const EncodedSample& sample, bool) { clip.push_back(sample.picture ? "picture" : "sample"); });
    feed->pass(packet(23), false);
    feed->offer(picture, clock);
    EXPECT_EQ(clip, (std::vector<std::string>{"picture"}))
        << "a passed sample reaches only the samples' takers";
    EXPECT_EQ(got.size(), 4u) << "and a picture never reaches them";
    writing.reset();
    EXPECT_EQ(unwanted, 0) << "the pictures are still taken";
    taking.reset();
    EXPECT_EQ(unwanted, 1);
    EXPECT_FALSE(feed->wanted());
}

// A subscription outliving its feed ends quietly.
TEST(PacketFeed, ASubscriptionOutlivingItsFeedEndsQuietly) {
    PacketSubscription taking;
    {
        auto feed = std::make_shared<PacketFeed>();
        taking = feed->subscribe([](const EncodedSample&) {}, [](const EncodedSample&, bool) {});
        EXPECT_TRUE(taking);
    }
    taking.reset();
    EXPECT_FALSE(taking);
}

} // namespace packetFeedTests
} // namespace obrisk
