#include "App/Studio/RendererTap.h"

#include "App/Studio/StreamSample.h"
#include "RecordingFixture.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace rendererTapTests {

using namespace std::chrono_literals;

// A non-key sample grown past `bytes` by a filler unit after its own units.
EncodedSample padded(EncodedSample sample, std::size_t bytes) {
    bool hevc = sample.format->codec == VideoCodec::hevc;
    std::vector<std::uint8_t> filler =
        hevc ? std::vector<std::uint8_t>{0x4C, 0x01} : std::vector<std::uint8_t>{0x0C};
    filler.resize(bytes, 0xFF);
    auto size = static_cast<std::uint32_t>(filler.size());
    for (int shift : {24, 16, 8, 0}) {
        sample.data.push_back(static_cast<std::uint8_t>(size >> shift));
    }
    sample.data.insert(sample.data.end(), filler.begin(), filler.end());
    return sample;
}

TEST(RendererTap, KeepsTheGroupSinceTheLastKeyFrameAndHandsItToARecordingFirst) {
    VirtualClock clock;
    RendererTap tap(clock);
    auto samples = studio_test::encodedSamples(6);
    ASSERT_TRUE(StreamSample::isKeyFrame(samples[0]));
    ASSERT_FALSE(StreamSample::isKeyFrame(samples[1]));
    int view = 0;
    const void* renderer = &view;

    tap.offer(samples[1], renderer);
    EXPECT_EQ(tap.kept(renderer), 0u) << "nothing before a key frame";
    for (int i = 0; i < 3; ++i) {
        tap.offer(samples[static_cast<std::size_t>(i)], renderer);
    }
    EXPECT_EQ(tap.kept(renderer), 3u);
    EncodedSample picture;
    picture.picture = std::make_shared<PixelFrame>();
    tap.offer(picture, renderer);
    EXPECT_EQ(tap.kept(renderer), 3u) << "decoded pictures are passed on, never kept";

    std::vector<std::string> got;
    tap.attach(
        renderer,
        [&](const EncodedSample& sample) { got.push_back("replay " + std::to_string(sample.data.size())); },
        [&](const EncodedSample& sample, bool kept) {
            got.push_back(std::string(kept ? "kept " : "live ") + (sample.picture ? "picture" : "sample"));
        });
    EXPECT_TRUE(tap.isAttached(renderer));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "replay " + std::to_string(samples[0].data.size()))
        << "oldest first, from the key frame";
    tap.offer(samples[3], renderer);
    tap.offer(picture, renderer);
    EXPECT_EQ(got.back(), "live picture");
    EXPECT_EQ(got.size(), 5u);
    tap.detach(renderer);
    EXPECT_FALSE(tap.isAttached(renderer));
    tap.offer(samples[4], renderer);
    EXPECT_EQ(got.size(), 5u) << "nothing after the recording detached";
}

TEST(RendererTap, AGroupPast64MiBIsDroppedUntilTheNextKeyFrameAndQuietViewsAreForgotten) {
    VirtualClock clock;
    RendererTap tap(clock);
    auto samples = studio_test::encodedSamples(3);
    int first = 0;
    int second = 0;
    tap.offer(samples[0], &first);
    EncodedSample big = padded(samples[1], 33u * 1024 * 1024);
    tap.offer(big, &first);
    EXPECT_EQ(tap.kept(&first), 2u);
    tap.offer(big, &first);
    EXPECT_EQ(tap.kept(&first), 0u) << "over 64 MiB: emptied";
    tap.offer(samples[2], &first);
    EXPECT_EQ(tap.kept(&first), 0u) << "and not kept again until a key frame";
    tap.offer(samples[0], &first);
    EXPECT_EQ(tap.kept(&first), 1u);

    tap.attach(
        &second, [](const EncodedSample&) {}, [](const EncodedSample&, bool) {});
    clock.advance(5s);
    int third = 0;
    tap.offer(samples[0], &third);
    EXPECT_FALSE(tap.knows(&first)) << "quiet for 5 s without a recording";
    EXPECT_TRUE(tap.knows(&second)) << "a recording keeps its view";
}

} // namespace rendererTapTests
} // namespace obrisk
