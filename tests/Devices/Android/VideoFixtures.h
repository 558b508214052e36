#pragma once

// Agent video streams for tests and benchmarks: elementary streams encoded by the ffmpeg command,
// cut into the agent's packets (parameter sets in a configuration packet, one frame per packet),
// and the bytes of the agent's video socket around them.
//
//   EncodedStream stream = EncodedStream::make({.width = 64, .height = 128});
//   Bytes bytes = helloBytes(stream.hello());
//   appendPacket(bytes, AgentWire::flagConfig, 0, stream.config);
//   appendPacket(bytes, stream.frames[0].key ? AgentWire::flagKeyFrame : 0, 0, stream.frames[0].data);

#include "AgentWire/AgentWire.h"
#include "Devices/Contract/FrameFeed.h"
#include "Devices/Stream/AnnexBPacker.h"
#include "Runtime/Paths.h"
#include "SpawnedChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace obrisk::videofixture {

using Bytes = AgentWire::Bytes;

struct EncodedFrame {
    Bytes data;
    bool key = false;
};

struct EncodedStream {
    struct Spec {
        int width = 64;
        int height = 128;
        int frames = 12;
        AgentWire::Codec codec = AgentWire::Codec::h264;
        // An ffmpeg source: the moving test picture, or a plain colour ("color=c=red").
        std::string source = "testsrc2";
        // Rewrite every start code to the 3-byte form.
        bool shortStartCodes = false;
        int keyInterval = 6;
        // Extra encoder arguments (the agent's own settings: "-preset ultrafast -tune zerolatency").
        std::vector<std::string> encoder = {};
    };

    Spec spec;
    Bytes config;
    std::vector<EncodedFrame> frames;

    AgentWire::Hello hello() const {
        return {spec.codec, static_cast<std::uint32_t>(spec.width), static_cast<std::uint32_t>(spec.height),
                0, 30};
    }

    static EncodedStream make(Spec spec) {
        PrivateFolder folder("video-fixture");
        bool hevc = spec.codec == AgentWire::Codec::hevc;
        std::string file = (folder.path() / (hevc ? "stream.hevc" : "stream.h264")).string();
        std::string size = std::to_string(spec.width) + "x" + std::to_string(spec.height);
        std::string gop = std::to_string(spec.keyInterval);
        std::vector<std::string> arguments{"-v",
                                           "error",
                                           "-y",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           spec.source +
                                               (spec.source.find('=') == std::string::npos ? "=" : ":") +
                                               "size=" + size + ":rate=30",
                                           "-frames:v",
                                           std::to_string(spec.frames),
                                           "-pix_fmt",
                                           "yuv420p",
                                           "-bf",
                                           "0",
                                           "-g",
                                           gop};
        arguments.insert(arguments.end(), spec.encoder.begin(), spec.encoder.end());
        if (hevc) {
            arguments.insert(arguments.end(), {"-c:v", "libx265", "-x265-params",
                                               "log-level=error:keyint=" + gop + ":min-keyint=" + gop +
                                                   ":scenecut=0:bframes=0",
                                               "-f", "hevc", file});
        } else {
            arguments.insert(arguments.end(),
                             {"-c:v", "libx264", "-x264-params",
                              "keyint=" + gop + ":min-keyint=" + gop + ":scenecut=0", "-f", "h264", file});
        }
        testing::ChildResult result = testing::runChild("/usr/bin/ffmpeg", arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        std::ifstream in(file, std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EncodedStream stream{spec, {}, {}};
        for (AnnexBPacker::Unit unit : AnnexBPacker::nalUnits(bytes)) {
            if (unit.empty()) {
                continue;
            }
            int type = hevc ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F;
            bool parameterSet = hevc ? type >= 32 && type <= 34 : type == 7 || type == 8;
            bool picture = hevc ? type <= 21 : type == 1 || type == 5;
            bool key = hevc ? type >= 16 && type <= 21 : type == 5;
            Bytes code = spec.shortStartCodes ? Bytes{0, 0, 1} : Bytes{0, 0, 0, 1};
            if (parameterSet) {
                // Later copies of the parameter sets (before each key frame) repeat the first.
                if (stream.frames.empty()) {
                    stream.config.insert(stream.config.end(), code.begin(), code.end());
                    stream.config.insert(stream.config.end(), unit.begin(), unit.end());
                }
            } else if (picture) {
                // A picture's first slice begins a frame; its other slices join it.
                bool firstSlice =
                    hevc ? unit.size() > 2 && (unit[2] & 0x80) : unit.size() > 1 && (unit[1] & 0x80);
                if (firstSlice || stream.frames.empty()) {
                    stream.frames.push_back(EncodedFrame{{}, key});
                }
                Bytes& data = stream.frames.back().data;
                data.insert(data.end(), code.begin(), code.end());
                data.insert(data.end(), unit.begin(), unit.end());
            }
        }
        EXPECT_EQ(static_cast<int>(stream.frames.size()), spec.frames);
        return stream;
    }
};

inline Bytes helloBytes(const AgentWire::Hello& hello) {
    Bytes out;
    AgentWire::appendHello(out, hello);
    return out;
}

inline void appendPacket(Bytes& out, std::uint8_t flags, std::uint64_t ptsMicros, const Bytes& payload,
                         std::uint64_t sentNanos = 0, std::uint32_t sequence = 0) {
    AgentWire::appendPacketHeader(
        out, {ptsMicros, sentNanos, static_cast<std::uint32_t>(payload.size()), sequence, flags});
    out.insert(out.end(), payload.begin(), payload.end());
}

// The stream as the agent sends it after its hello: configuration, then every frame 33 ms apart.
inline void appendStream(Bytes& out, const EncodedStream& stream, std::uint64_t firstPts = 0) {
    appendPacket(out, AgentWire::flagConfig, firstPts, stream.config);
    std::uint64_t pts = firstPts;
    for (const EncodedFrame& frame : stream.frames) {
        appendPacket(out, frame.key ? AgentWire::flagKeyFrame : 0, pts, frame.data);
        pts += 33'333;
    }
}

// A watcher of the reader's frame feed that notes what it was handed ("show WxH", and "flush" when
// a new stream cleared the feed), with any events a test adds.
struct DisplayLog {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    // What the reader publishes into.
    std::shared_ptr<FrameFeed> feed = std::make_shared<FrameFeed>(FrameCapability::decodedPicture);

    DisplayLog() {
        watching = feed->subscribe(
            [this](const DeviceFrame& frame) {
                if (const DecodedFrame* picture = frame.decoded()) {
                    add("show " + std::to_string(picture->width()) + "x" + std::to_string(picture->height()));
                }
            },
            [this] { add("flush"); });
    }
    DisplayLog(const DisplayLog&) = delete;
    DisplayLog& operator=(const DisplayLog&) = delete;

    void add(std::string event) {
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
        changed.notify_all();
    }
    // Waits generously (a loaded machine decodes slowly) until the events satisfy `done`.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return done(events); });
    }
    bool waitForCount(const std::string& event, long count) {
        return waitFor(
            [&](const auto& seen) { return std::count(seen.begin(), seen.end(), event) >= count; });
    }
    std::vector<std::string> snapshot() const {
        std::lock_guard lock(mutex);
        return events;
    }

    // Last, so it ends first: no delivery reaches a half-destroyed log.
    FrameSubscription watching;
};

} // namespace obrisk::videofixture
