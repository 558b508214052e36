#pragma once

// The emulator's screen stream on one gRPC connection: asks for frames of a given edge delivered
// into the frame surface's shared memory, presents each one as it arrives, settles the first-frame
// latch, and tells its owner on the main thread when the stream stops delivering. Re-opening it
// (a new edge, a new connection) starts a new epoch: the stops of older streams are not reported.
//
//   auto stream = std::make_shared<EmulatorFrameStream>(frames, toMain, [](std::string why) { ... });
//   stream->setConnection(connection);
//   OneShot<bool> first; stream->setFirstFrame(first);
//   if (!stream->open(edge)) { ... the connection is closed ... }
//   stream->setEdge(1688);                 // cancels the old stream, opens one at the new edge
//
// Main thread (one thread) for every call; the stream's callbacks run on the connection's reader
// thread and hand their stops over through `toMain`.

#include "EmulatorGRPC/GRPCConnection.h"
#include "Runtime/OneShot.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk {

class EmulatorFrames;

class EmulatorFrameStream : public std::enable_shared_from_this<EmulatorFrameStream> {
public:
    using Post = std::function<void(std::function<void()>)>;
    // Why the stream stopped: "The gRPC frame could not be read", "The gRPC frame stream ended" or
    // "The gRPC frame stream was reset".
    using Closed = std::function<void(std::string reason)>;

    EmulatorFrameStream(std::shared_ptr<EmulatorFrames> frames, Post toMain, Closed streamClosed);

    void setConnection(std::shared_ptr<GRPCConnection> connection);
    // Settled true by the first presented frame, false by a frame that cannot be read or the end of
    // the stream, whichever comes first.
    void setFirstFrame(OneShot<bool> firstFrame);

    // Opens a stream for frames that fit edge x edge (the stream's edge from now on); false when the
    // connection is closed.
    bool open(int edge);
    // Cancels the current stream (its end is not reported) and opens one at the new edge.
    void setEdge(int edge);
    // Makes every callback of the streams opened so far stale, as a new connection does.
    void forgetStreams();

    int edge() const { return edge_; }
    std::optional<std::uint32_t> stream() const { return stream_; }

private:
    std::shared_ptr<EmulatorFrames> frames_;
    Post toMain_;
    Closed streamClosed_;
    std::shared_ptr<GRPCConnection> connection_;
    OneShot<bool> firstFrame_;
    std::uint64_t epoch_ = 0;
    int edge_ = 0;
    std::optional<std::uint32_t> stream_;
};

} // namespace obrisk
