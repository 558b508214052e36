#include "Platform/Media/FrameConversion.h"

#include <gtest/gtest.h>

namespace obrisk::media {
namespace {

struct H264Case {
    const char* what;
    int cores;
    int width;
    int height;
    int frameRate;
    int threads;
};

// A recording's H.264 encoder takes the threads its pixels a second need, within half the cores and
// four at most, so a small machine encodes in the caller's thread alone.
TEST(EncoderThreadsTest, H264ThreadsFollowThePixelRateWithinHalfTheCores) {
    const H264Case cases[] = {
        {"a full-size phone on two cores", 2, 1170, 2532, 60, 1},
        {"on three", 3, 1170, 2532, 60, 1},
        {"on four", 4, 1170, 2532, 60, 2},
        {"on eight, no more than its pixels need", 8, 1170, 2532, 60, 2},
        {"at 30 frames a second", 8, 1170, 2532, 30, 1},
        {"at 120 frames a second", 8, 1170, 2532, 120, 4},
        {"a large screen at 120 on many cores", 64, 2048, 2732, 120, 4},
        {"a small screen", 8, 390, 844, 60, 1},
        {"one core", 1, 1170, 2532, 60, 1},
        {"no size or rate", 8, 0, 0, 0, 1},
    };
    for (const H264Case& c : cases) {
        EXPECT_EQ(x264Threads(c.cores, c.width, c.height, c.frameRate), c.threads) << c.what;
    }
}

// A recording's HEVC encoder works on a second frame wherever there are two cores, and on no more
// than two; a live stream on one at a time.
TEST(EncoderThreadsTest, HEVCFramesAtOnce) {
    EXPECT_EQ(x265Threads(1, 2), "frame-threads=1:pools=1");
    EXPECT_EQ(x265Threads(2, 2), "frame-threads=2:pools=2");
    EXPECT_EQ(x265Threads(16, 4), "frame-threads=2:pools=16");
    EXPECT_EQ(x265Threads(16, 1), "frame-threads=1:pools=16");
}

} // namespace
} // namespace obrisk::media
