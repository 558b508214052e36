/*
 * Runs one screenshot stream at a time and numbers it with an epoch. open() copies the frames, the
 * latch and the epoch into the stream's callbacks, so setConnection and setFirstFrame have to come
 * before it. Frames are presented directly from the message callback; only a stop travels through
 * toMain_, and it is compared with the current epoch there.
 */
#include "Devices/Android/Emulator/EmulatorFrameStream.h"

#include "Devices/Android/Emulator/EmulatorFrames.h"
#include "EmulatorGRPC/EmulatorMessages.h"

namespace obrisk {

EmulatorFrameStream::EmulatorFrameStream(std::shared_ptr<EmulatorFrames> frames, Post toMain,
                                         Closed streamClosed)
    : frames_(std::move(frames)), toMain_(std::move(toMain)), streamClosed_(std::move(streamClosed)) { }

void EmulatorFrameStream::setConnection(std::shared_ptr<GRPCConnection> connection) {
    connection_ = std::move(connection);
    // The id belongs to the old connection; if kept, setEdge would cancel it on the new one.
    stream_.reset();
}

void EmulatorFrameStream::setFirstFrame(OneShot<bool> firstFrame) {
    firstFrame_ = std::move(firstFrame);
}

void EmulatorFrameStream::forgetStreams() {
    // Only the reports go stale: the stream is not cancelled and can still present frames and
    // settle its latch.
    ++epoch_;
}

bool EmulatorFrameStream::open(int edge) {
    if (!frames_ || !connection_) {
        return false;
    }
    std::uint64_t epoch = ++epoch_;
    edge_ = edge;
    std::weak_ptr<EmulatorFrameStream> weak = weak_from_this();
    // The stop of a stream reaches the owner only while that stream is still the current one.
    auto report = [weak, epoch, toMain = toMain_](std::string reason) {
        toMain([weak, epoch, reason = std::move(reason)] {
            auto self = weak.lock();
            if (self && self->epoch_ == epoch && self->streamClosed_) {
                self->streamClosed_(reason);
            }
        });
    };
    auto onMessage = [frames = frames_, first = firstFrame_, report](ReceivedBytes message) {
        auto frame = EmulatorMessages::frame(message);
        // Such a message is skipped and leaves the latch unsettled.
        if (!frame || frame->width < 1) {
            return;
        }
        if (frames->present(*frame)) {
            first.settle(true);
            return;
        }
        first.settle(false);
        report("The gRPC frame could not be read");
    };
    auto onClose = [first = firstFrame_, report](bool endedByServer) {
        first.settle(false);
        report(endedByServer ? "The gRPC frame stream ended" : "The gRPC frame stream was reset");
    };
    auto stream =
        connection_->open(EmulatorMessages::streamScreenshot, std::move(onMessage), std::move(onClose));
    if (!stream) {
        return false;
    }
    stream_ = *stream;
    connection_->send(EmulatorMessages::imageRequest(edge, edge, frames_->handle()), *stream, true);
    return true;
}

void EmulatorFrameStream::setEdge(int edge) {
    ++epoch_;
    if (stream_ && connection_) {
        connection_->cancel(*stream_);
    }
    stream_.reset();
    // open() returns before storing the edge when there is no connection, so it is stored here for
    // edge() to report.
    edge_ = edge;
    (void)open(edge);
}

} // namespace obrisk
