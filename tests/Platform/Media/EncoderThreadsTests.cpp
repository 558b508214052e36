#include "Platform/Media/EncoderThreadPlacement.h"
#include "Platform/Media/FrameConversion.h"
#include "Platform/Media/MovieWriter.h"
#include "Platform/Media/VideoEncoder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The HEVC encoder library keeps a few small allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}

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

std::set<pid_t> threadIDs() {
    std::set<pid_t> found;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                found.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
            }
        }
        ::closedir(tasks);
    }
    return found;
}

int priorityOf(pid_t thread) {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
}

// The calling thread held to at most two of its cores while it lives; the threads it starts meanwhile
// inherit them.
class NarrowedCores {
public:
    NarrowedCores() {
        CPU_ZERO(&before_);
        CPU_ZERO(&narrowed);
        ::sched_getaffinity(0, sizeof before_, &before_);
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &narrowed);
                ++kept;
            }
        }
        ::sched_setaffinity(0, sizeof narrowed, &narrowed);
    }
    ~NarrowedCores() { ::sched_setaffinity(0, sizeof before_, &before_); }
    NarrowedCores(const NarrowedCores&) = delete;
    NarrowedCores& operator=(const NarrowedCores&) = delete;

    cpu_set_t narrowed;

private:
    cpu_set_t before_;
};

struct OpenedEncoder {
    const char* what;
    // Opens an encoder, has it encode a few frames and calls `check` while it still runs.
    std::function<void(const std::function<void()>& check)> run;
};

// The HEVC encoder's library binds each thread it makes to every core of the machine's memory node and
// lowers its workers' priority; the media layer's placement keeps every one of them on the cores and at
// the priority of the thread that opened the encoder, for a clip's real-time encoder and for an export's
// best preset alike. Everyone else's call to lower a thread's priority still lowers it.
TEST(EncoderThreadsTest, HEVCThreadsKeepTheCoresAndPriorityOfTheThreadThatOpenedThem) {
    if (!MovieWriter::available(MovieWriter::Codec::hevc)) {
        GTEST_SKIP() << "no HEVC encoder here";
    }
    ASSERT_TRUE(encoderThreadsHeld());
    constexpr int width = 720;
    constexpr int height = 1280;
    const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 90);
    const std::filesystem::path movie =
        std::filesystem::temp_directory_path() / ("encoder-threads-" + std::to_string(::getpid()) + ".mov");
    const OpenedEncoder encoders[] = {
        {"a clip's real-time encoder",
         [&](const std::function<void()>& check) {
             VideoEncoder encoder({.width = width, .height = height, .framesInParallel = true},
                                  [](EncodedSample) {});
             for (int frame = 0; frame < 6; ++frame) {
                 encoder.encode(pixels.data(), width * 4, std::chrono::milliseconds(17 * frame));
             }
             encoder.flush();
             check();
         }},
        {"an export's best preset",
         [&](const std::function<void()>& check) {
             MovieWriter writer(movie, {.width = width,
                                        .height = height,
                                        .container = MovieWriter::Container::quickTime,
                                        .codec = MovieWriter::Codec::hevc,
                                        .quality = MovieWriter::Quality::highest});
             for (int frame = 0; frame < 3; ++frame) {
                 writer.append(pixels.data(), width * 4, std::chrono::milliseconds(33 * frame));
             }
             writer.finish(std::chrono::milliseconds(100));
             check();
         }},
    };
    const int priority = priorityOf(0);
    for (const OpenedEncoder& encoder : encoders) {
        NarrowedCores cores;
        const std::set<pid_t> before = threadIDs();
        int started = 0;
        encoder.run([&] {
            for (pid_t thread : threadIDs()) {
                if (before.count(thread)) {
                    continue;
                }
                cpu_set_t allowed;
                CPU_ZERO(&allowed);
                if (::sched_getaffinity(thread, sizeof allowed, &allowed) != 0) {
                    continue; // ended meanwhile
                }
                ++started;
                EXPECT_TRUE(CPU_EQUAL(&allowed, &cores.narrowed))
                    << encoder.what << ": thread " << thread << " may run on " << CPU_COUNT(&allowed)
                    << " cores, not the " << CPU_COUNT(&cores.narrowed) << " of the thread that opened it";
                EXPECT_EQ(priorityOf(thread), priority) << encoder.what << ": thread " << thread;
            }
        });
        EXPECT_GT(started, 0) << encoder.what << " started no thread of its own";
    }
    std::filesystem::remove(movie);

    int lowered = priority;
    std::thread([&lowered] { lowered = ::nice(1); }).join();
    EXPECT_EQ(lowered, priority + 1);
}

} // namespace
} // namespace obrisk::media
