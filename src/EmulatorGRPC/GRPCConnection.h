#pragma once

#include "EmulatorGRPC/HTTP2Frames.h"
#include "EmulatorGRPC/OutboundFlow.h"
#include "EmulatorGRPC/OutboundMessage.h"
#include "EmulatorGRPC/WireBytes.h"
#include "Runtime/Clock.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/Worker.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <sys/uio.h>

namespace obrisk {

class SerialQueue;

// One cleartext HTTP/2 connection (prior knowledge) to the emulator's controller service on
// the loopback interface, carrying any number of concurrent gRPC calls.
//
// Threads: every socket write and every use of the send windows happens on the turn of the
// connection's own writer queue: on its thread, or on a caller's that starts a call while the
// writer is idle and writes what the socket takes without waiting. One reader thread reads the
// socket and runs onMessage, onClose and onLost. Callbacks never run under the connection's lock. close()
// must not be called from those callbacks nor from an afterWrites action: it waits for both threads.
class GRPCConnection : public std::enable_shared_from_this<GRPCConnection> {
public:
    // The connection could not be made; callers word what the person sees.
    struct Failed : std::runtime_error {
        Failed() : std::runtime_error("GRPCConnection::Failed") { }
    };

    using OnMessage = std::function<void(ReceivedBytes message)>;
    // true when the server ended the stream with END_STREAM, false in every other case.
    using OnClose = std::function<void(bool endedByServer)>;
    using UnaryDone = std::function<void(std::optional<ReceivedBytes> reply)>;

    // The size limit for request messages that callers build; the connection does not enforce it.
    static constexpr std::size_t maxMessage = 4 * 1024 * 1024;

    // Connects to 127.0.0.1:port, queues the preface and settings and starts the reader.
    // Unary time limits run on `clock`, which outlives the connection. Throws Failed for a port
    // outside 1-65535 or a refused connection.
    static std::shared_ptr<GRPCConnection> connect(int port, std::optional<std::string> token,
                                                   Clock& clock = Clock::live());

    ~GRPCConnection();
    GRPCConnection(const GRPCConnection&) = delete;
    GRPCConnection& operator=(const GRPCConnection&) = delete;

    // Called at most once, on the reader thread, when the connection ends without close().
    // Set it right after connecting.
    void setOnLost(std::function<void()> onLost);

    // Starts a call by sending its HEADERS; nothing when the connection is closed or lost.
    std::optional<std::uint32_t> open(std::string_view path, OnMessage onMessage, OnClose onClose);

    // Queues one message (with its gRPC prefix) for the stream; with endStream its last DATA
    // frame half-closes the request side. Bytes for a stream that is not open are dropped.
    void send(std::span<const std::uint8_t> message, std::uint32_t stream, bool endStream);
    // The same for a message whose body the caller shares instead of lending: the body is not
    // copied but held until its last byte is sent; the frames carry the same bytes as send's would.
    void sendShared(OutboundMessage message, std::uint32_t stream, bool endStream);

    // Forgets the stream without calling its onClose, drops its unsent data and resets it
    // (RST_STREAM CANCEL) when it was still open.
    void cancel(std::uint32_t stream);

    // One request, at most one reply: done gets the last message of a call the server ended
    // with END_STREAM, and nothing on a reset, a lost or closed connection, a trailers-only
    // reply, or when limit passes first (the stream is then cancelled).
    void unary(std::string_view path, std::span<const std::uint8_t> request, std::chrono::nanoseconds limit,
               UnaryDone done);

    // unary with a request sent as sendShared sends it, for large ones.
    void unaryShared(std::string_view path, OutboundMessage request, std::chrono::nanoseconds limit,
                     UnaryDone done);

    // unary and unaryShared for callers that may block their thread (never an executor's or this
    // connection's).
    std::optional<ReceivedBytes> unaryWait(std::string_view path, std::span<const std::uint8_t> request,
                                           std::chrono::nanoseconds limit);
    std::optional<ReceivedBytes> unaryWaitShared(std::string_view path, OutboundMessage request,
                                                 std::chrono::nanoseconds limit);

    // Runs action on the writer thread after every write queued before it.
    void afterWrites(std::function<void()> action);

    // Ends the connection: open streams end with onClose(false) on this thread, no onLost.
    // Blocks until the reader has ended and the socket is closed; a second call returns at once.
    void close();

private:
    struct Stream {
        // Filled by the reader alone, which holds it while a DATA frame for the stream arrives, so
        // a stream forgotten meanwhile takes nothing from under it.
        std::shared_ptr<GRPCMessageBuffer> buffer;
        std::shared_ptr<const OnMessage> onMessage;
        OnClose onClose;
        std::uint64_t unacknowledged = 0;
    };
    // The unpadded DATA frame whose payload the reader is taking; its bytes go to the stream's
    // messages as they arrive, large ones received straight into the message.
    struct IncomingData {
        bool active = false;
        std::uint32_t stream = 0;
        std::uint8_t flags = 0;
        std::size_t length = 0;
        std::size_t remaining = 0;
        std::shared_ptr<GRPCMessageBuffer> buffer; // none when the stream is gone: bytes are dropped
    };
    struct ReaderLatch;
    class ReceiveBuffer;

    // What a call sends as it opens, queued on the writer with its stream's HEADERS.
    using FirstRequest = std::function<std::vector<OutboundFlow::Chunk>(std::uint32_t stream)>;

    GRPCConnection(OwnedDescriptor socket, int port, std::optional<std::string> token, Clock& clock);

    // open, with the frames `request` releases at once leaving in the same write as the HEADERS.
    std::optional<std::uint32_t> openWith(std::string_view path, OnMessage onMessage, OnClose onClose,
                                          FirstRequest request);
    // Opens the call with its request and starts its limit.
    void startUnary(std::string_view path, std::chrono::nanoseconds limit, UnaryDone done,
                    FirstRequest request);
    // The message behind its gRPC prefix, which joins the message's own few head bytes so that the
    // frames run on from it into the body exactly as they would through one framed block.
    static std::shared_ptr<const OutboundMessage> framed(OutboundMessage message);
    static std::optional<ReceivedBytes> waitFor(const std::function<void(UnaryDone)>& start);

    void readLoop();
    // Takes every whole frame, and the payload of the DATA frame under way, from received; false
    // ends the connection.
    bool takeReceived(ReceiveBuffer& received, IncomingData& data);
    // false ends the connection.
    bool handleFrame(const HTTP2Frame& frame);
    bool handleData(const HTTP2Frame& frame);
    void startData(IncomingData& data, std::uint32_t stream, std::uint8_t flags, std::size_t length);
    // Counts `count` payload bytes that have reached the stream's buffer (or were dropped), with the
    // messages they completed; ends the frame with its last byte.
    void advanceData(IncomingData& data, std::size_t count,
                     std::optional<std::vector<ReceivedBytes>> messages);
    void deliver(std::uint32_t stream, const std::shared_ptr<GRPCMessageBuffer>& buffer,
                 std::optional<std::vector<ReceivedBytes>> messages);
    void endStream(std::uint32_t stream, bool endedByServer);
    // Ends streams taken from the table as the connection ends: onClose(false), their unsent bytes dropped.
    void forget(std::unordered_map<std::uint32_t, Stream>& taken);
    void acknowledge(std::uint32_t stream, std::size_t count);

    // Frames released together, `leading` bytes ahead of them, as the parts of one sendmsg; the
    // parts point into what it holds.
    struct Outgoing {
        WireBytes leading;
        std::vector<OutboundFlow::Chunk> chunks; // keep their messages alive until sent
        std::vector<std::array<std::uint8_t, HTTP2::headerSize>> headers;
        std::vector<iovec> parts;
        std::size_t first = 0; // parts already sent whole

        Outgoing(std::vector<OutboundFlow::Chunk> released, WireBytes lead);
        Outgoing(const Outgoing&) = delete;
        Outgoing& operator=(const Outgoing&) = delete;
    };

    // What a turn of the writer sends, worked out on the turn: nothing, or frames to write.
    using TurnWork = std::function<std::shared_ptr<Outgoing>()>;
    // Runs `work` on the writer's turn and writes what it gives. While the writer is idle that is at
    // once on this thread, as far as the socket takes it without waiting, and the writer thread
    // carries on with the rest; a call's frames, a window the server opened and the ACK of a PING
    // do without waking the writer thread. Otherwise the work is queued behind the writer's. `held`,
    // the connection's lock, is let go before anything is written.
    void onWriterTurn(TurnWork work, std::unique_lock<std::mutex>* held = nullptr);
    static std::shared_ptr<Outgoing> outgoing(std::vector<OutboundFlow::Chunk> chunks,
                                              WireBytes leading = {});
    void write(WireBytes bytes);
    // Forgets the stream's window and what still waits for it.
    void closeFlow(std::uint32_t stream);
    // Sends the parts from `first` on, as few sendmsg calls as they take, advancing them as they go.
    // Without `wait`, stops where the socket takes no more at once and answers false; true once
    // nothing is left (sent, or dropped with a broken connection).
    bool writeParts(std::vector<iovec>& parts, std::size_t& first, bool wait);

    OwnedDescriptor socket_; // closed on the writer's turn (or after it has stopped)
    const std::string authority_;
    const std::optional<std::string> token_;
    Clock& clock_;

    std::mutex mutex_;
    std::unordered_map<std::uint32_t, Stream> streams_;
    std::uint32_t nextStream_ = 1;
    bool isClosed_ = false;
    bool closeStarted_ = false;
    std::uint64_t unacknowledged_ = 0;
    std::function<void()> onLost_;

    // Touched only on the writer's turn (or after it has stopped).
    OutboundFlow flow_;

    std::unique_ptr<SerialQueue> writer_;
    std::unique_ptr<ReaderLatch> readerEnded_;
    Worker reader_;
};

} // namespace obrisk
