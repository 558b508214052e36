#include "EmulatorGRPC/GRPCConnection.h"

#include "Runtime/SerialQueue.h"
#include "Runtime/Worker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>

namespace obrisk {

namespace {

constexpr std::uint32_t receiveWindow = 1u << 30;
// Received bytes are handed back to the server's send window in steps of this size.
constexpr std::uint64_t acknowledgeStep = 1u << 29;
constexpr std::uint32_t cancelCode = 8;

void nameThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

// The suspended caller of one unary call; only the first finish counts.
struct Reply {
    std::mutex mutex;
    std::optional<ReceivedBytes> data;
    GRPCConnection::UnaryDone done;
    std::stop_source limit; // ends the time limit's sleep once the call has ended

    void store(ReceivedBytes message) {
        std::lock_guard lock(mutex);
        data = std::move(message);
    }

    void finish(bool succeeded) {
        GRPCConnection::UnaryDone taken;
        std::optional<ReceivedBytes> result;
        {
            std::lock_guard lock(mutex);
            taken = std::move(done);
            done = nullptr;
            if (succeeded) {
                result = std::move(data);
            }
        }
        if (taken) {
            limit.request_stop();
            taken(std::move(result));
        }
    }
};

} // namespace

struct GRPCConnection::ReaderLatch {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;

    void signal() {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ended; });
    }
};

std::shared_ptr<GRPCConnection> GRPCConnection::connect(int port, std::optional<std::string> token,
                                                        Clock& clock) {
    if (port < 1 || port > 65535) {
        throw Failed();
    }
    OwnedDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        throw Failed();
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int result;
    do {
        result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        throw Failed();
    }
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::shared_ptr<GRPCConnection> connection(
        new GRPCConnection(std::move(fd), port, std::move(token), clock));

    WireBytes opening = HTTP2::preface();
    WireBytes settings;
    for (auto [identifier, value] : {std::pair<std::uint16_t, std::uint32_t>{0x1, 0}, // header table size
                                     {0x2, 0}, // no server push
                                     {0x4, receiveWindow}, // initial window
                                     {0x5, static_cast<std::uint32_t>(HTTP2::maxFrameSize)}}) {
        settings.push_back(static_cast<std::uint8_t>(identifier >> 8));
        settings.push_back(static_cast<std::uint8_t>(identifier));
        auto bytes = HTTP2::bigEndian(value);
        settings.insert(settings.end(), bytes.begin(), bytes.end());
    }
    HTTP2::encodeInto(opening, HTTP2::Kind::settings, 0, 0, settings);
    auto increment = HTTP2::bigEndian(receiveWindow - 65535);
    HTTP2::encodeInto(opening, HTTP2::Kind::windowUpdate, 0, 0, increment);
    connection->write(std::move(opening));

    connection->reader_ = Worker("grpc.read", [self = connection] { self->readLoop(); });
    return connection;
}

GRPCConnection::GRPCConnection(OwnedDescriptor socket, int port, std::optional<std::string> token,
                               Clock& clock)
    : socket_(std::move(socket)), authority_("127.0.0.1:" + std::to_string(port)), token_(std::move(token)),
      clock_(clock), writer_(std::make_unique<SerialQueue>("grpc-write")),
      readerEnded_(std::make_unique<ReaderLatch>()) { }

GRPCConnection::~GRPCConnection() {
    // The reader holds a reference until it ends, so by now it has ended (or is leaving).
    writer_.reset();
    reader_.join(); // from the reader itself (its last reference dropped there), it lets it go
}

void GRPCConnection::setOnLost(std::function<void()> onLost) {
    std::lock_guard lock(mutex_);
    onLost_ = std::move(onLost);
}

std::optional<std::uint32_t> GRPCConnection::open(std::string_view path, OnMessage onMessage,
                                                  OnClose onClose) {
    return openWith(path, std::move(onMessage), std::move(onClose), nullptr);
}

std::optional<std::uint32_t> GRPCConnection::openWith(std::string_view path, OnMessage onMessage,
                                                      OnClose onClose, FirstRequest request) {
    HTTP2::Headers headers{
        {":method", "POST"},
        {":scheme", "http"},
        {":path", std::string(path)},
        {":authority", authority_},
        {"content-type", "application/grpc"},
        {"te", "trailers"},
    };
    if (token_) {
        headers.emplace_back("authorization", "Bearer " + *token_);
    }
    auto block = HTTP2::literalHeaders(headers);

    std::unique_lock lock(mutex_);
    // Ids are 31 bits on the wire; a connection that used them all opens nothing more.
    if (isClosed_ || nextStream_ >= 0x8000'0000u) {
        return std::nullopt;
    }
    auto id = nextStream_;
    nextStream_ += 2;
    streams_.emplace(id,
                     Stream{std::make_shared<GRPCMessageBuffer>(),
                            std::make_shared<const OnMessage>(std::move(onMessage)), std::move(onClose), 0});
    // The stream's window exists before any of its DATA is released, and a request that goes with
    // its HEADERS shares their sendmsg: the server reads the call whole instead of waking for its
    // HEADERS alone.
    auto opening = [this, id, block = std::move(block), request = std::move(request)]() mutable {
        flow_.registerStream(id);
        return std::make_shared<Outgoing>(
            request ? request(id) : std::vector<OutboundFlow::Chunk>{},
            HTTP2::encode(HTTP2::Kind::headers, HTTP2::flagEndHeaders, id, block));
    };
    // Taken or queued under the lock, so stream ids reach the socket in increasing order.
    onWriterTurn(std::move(opening), &lock);
    return id;
}

void GRPCConnection::send(std::span<const std::uint8_t> message, std::uint32_t stream, bool endStream) {
    onWriterTurn([this, framed = GRPCMessageBuffer::frame(message), stream, endStream]() mutable {
        return outgoing(flow_.send(std::move(framed), stream, endStream));
    });
}

void GRPCConnection::sendShared(OutboundMessage message, std::uint32_t stream, bool endStream) {
    onWriterTurn([this, message = framed(std::move(message)), stream, endStream]() mutable {
        return outgoing(flow_.sendShared(std::move(message), stream, endStream));
    });
}

std::shared_ptr<const OutboundMessage> GRPCConnection::framed(OutboundMessage message) {
    WireBytes head = GRPCMessageBuffer::frame({});
    const auto length = HTTP2::bigEndian(static_cast<std::uint32_t>(message.size()));
    std::copy(length.begin(), length.end(), head.begin() + 1);
    head.insert(head.end(), message.head.begin(), message.head.end());
    message.head = std::move(head);
    return std::make_shared<const OutboundMessage>(std::move(message));
}

void GRPCConnection::cancel(std::uint32_t stream) {
    bool wasOpen;
    {
        std::lock_guard lock(mutex_);
        wasOpen = streams_.erase(stream) > 0;
    }
    onWriterTurn([this, stream, wasOpen] {
        flow_.close(stream);
        auto code = HTTP2::bigEndian(cancelCode);
        return wasOpen ? outgoing({}, HTTP2::encode(HTTP2::Kind::rstStream, 0, stream, code)) : nullptr;
    });
}

void GRPCConnection::unary(std::string_view path, std::span<const std::uint8_t> request,
                           std::chrono::nanoseconds limit, UnaryDone done) {
    startUnary(path, limit, std::move(done),
               [this, message = GRPCMessageBuffer::frame(request)](std::uint32_t stream) mutable {
                   return flow_.send(std::move(message), stream, true);
               });
}

void GRPCConnection::unaryShared(std::string_view path, OutboundMessage request,
                                 std::chrono::nanoseconds limit, UnaryDone done) {
    startUnary(path, limit, std::move(done),
               [this, message = framed(std::move(request))](std::uint32_t stream) mutable {
                   return flow_.sendShared(std::move(message), stream, true);
               });
}

void GRPCConnection::startUnary(std::string_view path, std::chrono::nanoseconds limit, UnaryDone done,
                                FirstRequest request) {
    auto reply = std::make_shared<Reply>();
    reply->done = std::move(done);
    auto id = openWith(
        path, [reply](ReceivedBytes message) { reply->store(std::move(message)); },
        [reply](bool endedByServer) { reply->finish(endedByServer); }, std::move(request));
    if (!id) {
        reply->finish(false);
        return;
    }
    // The sleep ends with the call; one that wakes after the call ended finds no stream to cancel
    // and nothing to finish.
    clock_.sleepAsync(limit, reply->limit.get_token(),
                      [weak = weak_from_this(), id = *id, reply](bool elapsed) {
                          if (!elapsed) {
                              return;
                          }
                          if (auto connection = weak.lock()) {
                              connection->cancel(id);
                          }
                          reply->finish(false);
                      });
}

std::optional<ReceivedBytes> GRPCConnection::unaryWait(std::string_view path,
                                                       std::span<const std::uint8_t> request,
                                                       std::chrono::nanoseconds limit) {
    return waitFor([&](UnaryDone done) { unary(path, request, limit, std::move(done)); });
}

std::optional<ReceivedBytes> GRPCConnection::unaryWaitShared(std::string_view path, OutboundMessage request,
                                                             std::chrono::nanoseconds limit) {
    return waitFor([&](UnaryDone done) { unaryShared(path, std::move(request), limit, std::move(done)); });
}

std::optional<ReceivedBytes> GRPCConnection::waitFor(const std::function<void(UnaryDone)>& start) {
    std::promise<std::optional<ReceivedBytes>> result;
    auto future = result.get_future();
    start([&result](std::optional<ReceivedBytes> reply) { result.set_value(std::move(reply)); });
    return future.get();
}

void GRPCConnection::afterWrites(std::function<void()> action) {
    writer_->post(std::move(action));
}

void GRPCConnection::close() {
    std::unordered_map<std::uint32_t, Stream> taken;
    bool wasStarted;
    {
        std::lock_guard lock(mutex_);
        wasStarted = closeStarted_;
        closeStarted_ = true;
        isClosed_ = true;
        taken.swap(streams_);
    }
    if (wasStarted) {
        return;
    }
    forget(taken);
    ::shutdown(socket_.get(), SHUT_RDWR);
    readerEnded_->wait();
    writer_->sync([this] { socket_.reset(); });
}

void GRPCConnection::forget(std::unordered_map<std::uint32_t, Stream>& taken) {
    // What still waits to be sent for them goes too: a paste's text is not held by a connection
    // that will never send it.
    std::vector<std::uint32_t> ids;
    for (const auto& entry : taken) {
        ids.push_back(entry.first);
    }
    writer_->post([this, ids = std::move(ids)] {
        for (auto id : ids) {
            flow_.close(id);
        }
    });
    for (auto& [id, stream] : taken) {
        if (stream.onClose) {
            stream.onClose(false);
        }
    }
}

// Bytes received and not yet taken, in one block that is neither zeroed nor moved as it is read.
class GRPCConnection::ReceiveBuffer {
public:
    std::span<const std::uint8_t> unread() const { return {data_.get() + begin_, end_ - begin_}; }
    void consume(std::size_t count) { begin_ += count; }
    void filled(std::size_t count) { end_ += count; }

    // Room for at least `wanted` bytes behind the unread ones, which move to the front (or to a
    // larger block) only when the space behind them is short.
    std::span<std::uint8_t> room(std::size_t wanted) {
        auto unread = end_ - begin_;
        if (capacity_ - end_ < wanted) {
            if (unread + wanted > capacity_) {
                auto capacity = std::max(unread + wanted, 2 * capacity_);
                auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
                if (unread > 0) {
                    std::memcpy(larger.get(), data_.get() + begin_, unread);
                }
                data_ = std::move(larger);
                capacity_ = capacity;
            } else if (unread > 0) {
                std::memmove(data_.get(), data_.get() + begin_, unread);
            }
            begin_ = 0;
            end_ = unread;
        }
        return {data_.get() + end_, capacity_ - end_};
    }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

void GRPCConnection::readLoop() {
    nameThread("emulator-grpc");
    constexpr std::size_t readSize = 256 * 1024;
    // A DATA payload at least this large still to come, with as much room left in its message, is
    // received straight into the message, and so is the last of a frame that large however little
    // of it is left: read into the buffer, it would pull the next frame's payload in behind it to be
    // copied again. What follows it in the same read (the next frame's header and a little of its
    // payload) lands in this much of the receive buffer.
    constexpr std::size_t directSize = 64 * 1024;
    constexpr std::size_t behindDirect = 16 * 1024;
    ReceiveBuffer received;
    IncomingData data;
    while (takeReceived(received, data)) {
        std::span<std::uint8_t> direct;
        if (data.active && data.buffer && received.unread().empty()) {
            auto space = data.buffer->room(data.remaining);
            direct = space.first(std::min(space.size(), data.remaining));
            bool frameTail = data.length >= directSize && direct.size() == data.remaining;
            if (direct.size() < directSize && !frameTail) {
                direct = {};
            }
        }
        auto buffered = received.room(direct.empty() ? readSize : behindDirect);
        std::array<iovec, 2> parts{iovec{direct.data(), direct.size()},
                                   iovec{buffered.data(), buffered.size()}};
        msghdr message{};
        message.msg_iov = direct.empty() ? parts.data() + 1 : parts.data();
        message.msg_iovlen = direct.empty() ? 1 : 2;
        auto count = ::recvmsg(socket_.get(), &message, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        auto size = static_cast<std::size_t>(count);
        auto intoMessage = std::min(size, direct.size());
        if (intoMessage > 0) {
            std::optional<std::vector<ReceivedBytes>> messages{std::in_place};
            if (auto whole = data.buffer->filled(intoMessage)) {
                messages->push_back(std::move(*whole));
            }
            advanceData(data, intoMessage, std::move(messages));
        }
        received.filled(size - intoMessage);
    }

    std::unordered_map<std::uint32_t, Stream> taken;
    bool wasClosed;
    std::function<void()> onLost;
    {
        std::lock_guard lock(mutex_);
        wasClosed = isClosed_;
        isClosed_ = true;
        taken.swap(streams_);
        onLost = onLost_;
    }
    forget(taken);
    if (!wasClosed && onLost) {
        onLost();
    }
    readerEnded_->signal();
}

bool GRPCConnection::takeReceived(ReceiveBuffer& received, IncomingData& data) {
    for (;;) {
        auto unread = received.unread();
        if (data.active) {
            if (unread.empty()) {
                return true;
            }
            auto part = unread.first(std::min(unread.size(), data.remaining));
            received.consume(part.size());
            std::optional<std::vector<ReceivedBytes>> messages{std::in_place};
            if (data.buffer) {
                messages = data.buffer->append(part);
            }
            advanceData(data, part.size(), std::move(messages));
            continue;
        }
        if (unread.size() < HTTP2::headerSize) {
            return true;
        }
        const std::uint8_t* header = unread.data();
        std::size_t length = std::size_t{header[0]} << 16 | std::size_t{header[1]} << 8 | header[2];
        if (length > HTTP2::maxFrameSize) {
            return false;
        }
        HTTP2Frame frame;
        frame.kind = header[3];
        frame.flags = header[4];
        frame.stream = (std::uint32_t{header[5]} << 24 | std::uint32_t{header[6]} << 16 |
                        std::uint32_t{header[7]} << 8 | std::uint32_t{header[8]}) &
                       0x7FFF'FFFFu;
        if (frame.kind == static_cast<std::uint8_t>(HTTP2::Kind::data) &&
            (frame.flags & HTTP2::flagPadded) == 0) {
            received.consume(HTTP2::headerSize);
            startData(data, frame.stream, frame.flags, length);
            continue;
        }
        if (unread.size() < HTTP2::headerSize + length) {
            received.room(HTTP2::headerSize + length - unread.size());
            return true;
        }
        frame.payload.assign(header + HTTP2::headerSize, header + HTTP2::headerSize + length);
        received.consume(HTTP2::headerSize + length);
        if (!handleFrame(frame)) {
            return false;
        }
    }
}

void GRPCConnection::startData(IncomingData& data, std::uint32_t stream, std::uint8_t flags,
                               std::size_t length) {
    data.active = true;
    data.stream = stream;
    data.flags = flags;
    data.length = length;
    data.remaining = length;
    {
        std::lock_guard lock(mutex_);
        auto found = streams_.find(stream);
        data.buffer = found == streams_.end() ? nullptr : found->second.buffer;
    }
    if (length == 0) {
        advanceData(data, 0, std::vector<ReceivedBytes>{});
    }
}

void GRPCConnection::advanceData(IncomingData& data, std::size_t count,
                                 std::optional<std::vector<ReceivedBytes>> messages) {
    data.remaining -= count;
    if (data.buffer && (!messages || !messages->empty())) {
        bool broken = !messages;
        deliver(data.stream, data.buffer, std::move(messages));
        if (broken) {
            data.buffer.reset(); // the rest of the frame is dropped
        }
    }
    if (data.remaining > 0) {
        return;
    }
    data.active = false;
    data.buffer.reset();
    acknowledge(data.stream, data.length);
    if (data.flags & HTTP2::flagEndStream) {
        endStream(data.stream, true);
    }
}

void GRPCConnection::deliver(std::uint32_t stream, const std::shared_ptr<GRPCMessageBuffer>& buffer,
                             std::optional<std::vector<ReceivedBytes>> messages) {
    std::shared_ptr<const OnMessage> onMessage;
    OnClose onFailure;
    {
        std::lock_guard lock(mutex_);
        auto found = streams_.find(stream);
        if (found == streams_.end() || found->second.buffer != buffer) {
            return;
        }
        if (messages) {
            onMessage = found->second.onMessage;
        } else {
            onFailure = std::move(found->second.onClose);
            streams_.erase(found);
        }
    }
    if (!messages) {
        // A broken gRPC framing fails this stream alone; nothing is sent for it.
        closeFlow(stream);
        if (onFailure) {
            onFailure(false);
        }
        return;
    }
    if (*onMessage) {
        for (auto& message : *messages) {
            (*onMessage)(std::move(message));
        }
    }
}

bool GRPCConnection::handleFrame(const HTTP2Frame& frame) {
    switch (frame.kind) {
    case static_cast<std::uint8_t>(HTTP2::Kind::data):
        return handleData(frame);
    case static_cast<std::uint8_t>(HTTP2::Kind::headers):
        if (frame.flags & HTTP2::flagEndStream) {
            endStream(frame.stream, true);
        }
        return true;
    case static_cast<std::uint8_t>(HTTP2::Kind::rstStream):
        endStream(frame.stream, false);
        return true;
    case static_cast<std::uint8_t>(HTTP2::Kind::settings):
        if (frame.flags & HTTP2::flagAck) {
            return true;
        }
        // The server holds us to its new frame size and window only once it has our ACK, so the
        // ACK leaves before any DATA frame that uses them, in the same step that applies them.
        onWriterTurn(
            [this, size = HTTP2::maxFrame(frame.payload), window = HTTP2::initialWindow(frame.payload)] {
                if (size) {
                    flow_.maxFrameSize(*size);
                }
                return outgoing(window ? flow_.initialWindow(*window) : std::vector<OutboundFlow::Chunk>{},
                                HTTP2::encode(HTTP2::Kind::settings, HTTP2::flagAck, 0));
            });
        return true;
    case static_cast<std::uint8_t>(HTTP2::Kind::ping):
        if (frame.flags & HTTP2::flagAck) {
            return true;
        }
        write(HTTP2::encode(HTTP2::Kind::ping, HTTP2::flagAck, 0, frame.payload));
        return true;
    case static_cast<std::uint8_t>(HTTP2::Kind::goaway):
        return false;
    case static_cast<std::uint8_t>(HTTP2::Kind::windowUpdate): {
        auto increment = HTTP2::windowIncrement(frame.payload);
        if (!increment) {
            return false;
        }
        onWriterTurn([this, stream = frame.stream, value = *increment] {
            return outgoing(flow_.windowUpdate(stream, value));
        });
        return true;
    }
    default:
        return true;
    }
}

// A padded DATA frame, which arrives whole.
bool GRPCConnection::handleData(const HTTP2Frame& frame) {
    auto payload = HTTP2::dataView(frame);
    if (!payload) {
        return false;
    }
    IncomingData data;
    startData(data, frame.stream, frame.flags, frame.payload.size());
    if (data.active) {
        std::optional<std::vector<ReceivedBytes>> messages{std::in_place};
        if (data.buffer) {
            messages = data.buffer->append(*payload);
        }
        advanceData(data, frame.payload.size(), std::move(messages));
    }
    return true;
}

void GRPCConnection::endStream(std::uint32_t stream, bool endedByServer) {
    OnClose onClose;
    bool wasOpen = false;
    {
        std::lock_guard lock(mutex_);
        auto found = streams_.find(stream);
        if (found != streams_.end()) {
            onClose = std::move(found->second.onClose);
            streams_.erase(found);
            wasOpen = true;
        }
    }
    closeFlow(stream);
    if (wasOpen && onClose) {
        onClose(endedByServer);
    }
}

void GRPCConnection::acknowledge(std::uint32_t stream, std::size_t count) {
    bool connectionUpdate = false, streamUpdate = false;
    {
        std::lock_guard lock(mutex_);
        unacknowledged_ += count;
        if (unacknowledged_ >= acknowledgeStep) {
            unacknowledged_ = 0;
            connectionUpdate = true;
        }
        if (auto found = streams_.find(stream); found != streams_.end()) {
            found->second.unacknowledged += count;
            if (found->second.unacknowledged >= acknowledgeStep) {
                found->second.unacknowledged = 0;
                streamUpdate = true;
            }
        }
    }
    auto increment = HTTP2::bigEndian(static_cast<std::uint32_t>(acknowledgeStep));
    if (connectionUpdate) {
        write(HTTP2::encode(HTTP2::Kind::windowUpdate, 0, 0, increment));
    }
    if (streamUpdate) {
        write(HTTP2::encode(HTTP2::Kind::windowUpdate, 0, stream, increment));
    }
}

void GRPCConnection::write(WireBytes bytes) {
    onWriterTurn([bytes = std::move(bytes)]() mutable { return outgoing({}, std::move(bytes)); });
}

void GRPCConnection::closeFlow(std::uint32_t stream) {
    onWriterTurn([this, stream] {
        flow_.close(stream);
        return std::shared_ptr<Outgoing>();
    });
}

void GRPCConnection::onWriterTurn(TurnWork work, std::unique_lock<std::mutex>* held) {
    if (!writer_->enterIfIdle()) {
        writer_->post([this, work = std::move(work)] {
            if (auto out = work()) {
                writeParts(out->parts, out->first, true);
            }
        });
        return;
    }
    if (held) {
        held->unlock();
    }
    SerialQueue::Job rest;
    try {
        auto out = work();
        if (out && !writeParts(out->parts, out->first, false)) {
            rest = [this, out] { writeParts(out->parts, out->first, true); };
        }
    } catch (...) {
        writer_->leave();
        throw;
    }
    writer_->leave(std::move(rest));
}

std::shared_ptr<GRPCConnection::Outgoing> GRPCConnection::outgoing(std::vector<OutboundFlow::Chunk> chunks,
                                                                   WireBytes leading) {
    if (chunks.empty() && leading.empty()) {
        return nullptr;
    }
    return std::make_shared<Outgoing>(std::move(chunks), std::move(leading));
}

// Every frame released together leaves in one sendmsg: its header from here, its payload straight
// from the queued message (one run, or two where it crosses from the message's head into its body),
// nothing copied into a batch buffer.
GRPCConnection::Outgoing::Outgoing(std::vector<OutboundFlow::Chunk> released, WireBytes lead)
    : leading(std::move(lead)), chunks(std::move(released)) {
    headers.reserve(chunks.size());
    parts.reserve(3 * chunks.size() + 1);
    if (!leading.empty()) {
        parts.push_back({leading.data(), leading.size()});
    }
    for (const auto& chunk : chunks) {
        headers.push_back(HTTP2::header(HTTP2::Kind::data, chunk.endStream ? HTTP2::flagEndStream : 0,
                                        chunk.stream, chunk.size()));
        parts.push_back({headers.back().data(), headers.back().size()});
        for (auto run : chunk.payload) {
            if (!run.empty()) {
                parts.push_back({const_cast<std::uint8_t*>(run.data()), run.size()});
            }
        }
    }
}

bool GRPCConnection::writeParts(std::vector<iovec>& parts, std::size_t& first, bool wait) {
    if (!socket_) {
        return true;
    }
    const int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
    while (first < parts.size()) {
        msghdr message{};
        message.msg_iov = parts.data() + first;
        message.msg_iovlen = std::min<std::size_t>(parts.size() - first, IOV_MAX);
        auto count = ::sendmsg(socket_.get(), &message, flags);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        // The rest is dropped: the reader sees the broken connection and ends it.
        if (count <= 0) {
            return true;
        }
        auto sent = static_cast<std::size_t>(count);
        while (first < parts.size() && sent >= parts[first].iov_len) {
            sent -= parts[first].iov_len;
            ++first;
        }
        if (sent > 0) {
            parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + sent;
            parts[first].iov_len -= sent;
        }
    }
    return true;
}

} // namespace obrisk
