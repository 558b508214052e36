// A full-panel RGBA screenshot (1080x2400, 10.4 MB) fetched, and a 4 MB clipboard text set, on the
// same grpc++ server by our client and by grpc++'s own generated client, in the same run; beside them
// the server's own share, which no client can go below: a bare HTTP/2 peer that sends the same
// request and reads the reply's frames without keeping a byte of them.
#include "EmulatorGRPC/EmulatorMessages.h"
#include "EmulatorGRPC/GRPCConnection.h"
#include "FakeEmulatorService.h"

#include "emulator_controller.grpc.pb.h"

#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <deque>
#include <memory>
#include <span>
#include <string_view>

namespace {

using namespace std::chrono_literals;
namespace control = android::emulation::control;

// Measures one in-process server from three kinds of client over loopback. Each benchmark function
// opens its connection before the timed loop and, in most cases, prepares its request there too,
// then makes one blocking call per iteration and reports bytes per second. BareClient does its own
// flow control on a plain socket: call() queues frames and sends them, and readFrame() is the
// single place where incoming frames change the windows. The two panel dimensions feed the
// server's options, the requests and the byte counts, so changing them here changes all three
// together.
constexpr int width = 1080;
constexpr int height = 2400;

// The static is built on first use and shared by the benchmarks that follow. The lambda runs
// before the server's constructor, so SIGPIPE is already ignored, for the whole process, by the
// time a socket exists; a write to a closed connection then returns an error instead of ending the
// run.
obrisk::testbed::FakeEmulatorServer& server() {
    static obrisk::testbed::FakeEmulatorServer instance([] {
        std::signal(SIGPIPE, SIG_IGN);
        obrisk::testbed::FakeEmulatorOptions options;
        options.panelWidth = width;
        options.panelHeight = height;
        return options;
    }());
    return instance;
}

// Raw HTTP/2 with the windows and frame size our client offers; it keeps nothing it reads.
class BareClient {
public:
    // Connects over loopback and sends the preface, SETTINGS and connection WINDOW_UPDATE as one
    // write. It does not wait for the server's own SETTINGS; the first call() reads those, so that
    // wait falls inside the first timed iteration.
    explicit BareClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("no server");
        }
        // Small writes such as acknowledgements and window updates go out at once instead of
        // waiting for earlier data to be acknowledged.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        obrisk::WireBytes opening = obrisk::HTTP2::preface();
        obrisk::WireBytes settings;
        // Each SETTINGS entry is six bytes, a two-byte identifier and a four-byte value, both
        // big-endian. These three turn server push off, give each stream a 1 GiB receive window
        // and accept frames of up to 4 MiB.
        for (auto [identifier, value] :
             {std::pair<std::uint16_t, std::uint32_t>{0x2, 0}, {0x4, 1u << 30}, {0x5, 1u << 22}}) {
            settings.push_back(static_cast<std::uint8_t>(identifier >> 8));
            settings.push_back(static_cast<std::uint8_t>(identifier));
            auto bytes = obrisk::HTTP2::bigEndian(value);
            settings.insert(settings.end(), bytes.begin(), bytes.end());
        }
        obrisk::HTTP2::encodeInto(opening, obrisk::HTTP2::Kind::settings, 0, 0, settings);
        // SETTINGS changes stream windows but not the connection's, which starts at 65,535 bytes.
        // Adding 1,073,741,824 - 65,535 = 1,073,676,289 brings it to exactly 1 GiB.
        auto increment = obrisk::HTTP2::bigEndian((1u << 30) - 65535);
        obrisk::HTTP2::encodeInto(opening, obrisk::HTTP2::Kind::windowUpdate, 0, 0, increment);
        sendAll(opening);
    }
    ~BareClient() { ::close(fd_); }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    // One call; false when the server reset it or the connection ended.
    // The message comes with its gRPC prefix, made once before the calls.
    bool call(std::string_view path, std::span<const std::uint8_t> message) {
        // Streams opened by a client have odd, rising numbers: 1, 3, 5 and so on. Zero stands for
        // the connection itself.
        const std::uint32_t id = next_;
        next_ += 2;
        // The parts below may be 1 MiB each, and a frame above the server's advertised maximum is
        // a connection error. The limit starts at 16,384, so the first call reads frames here
        // until the server's SETTINGS raise it; later calls pass straight through. The server must
        // offer at least 1 MiB.
        while (maxFrame_ < (1u << 20)) {
            if (!readFrame(0)) {
                return false;
            }
        }
        // Set only after the wait above, so that the new stream starts with the window the server
        // announced and not the protocol's default.
        call_ = id;
        streamWindow_ = initialWindow_;
        std::vector<iovec> parts;
        obrisk::WireBytes out;
        // No END_STREAM flag here, because DATA frames follow. The message must therefore not be
        // empty: the last DATA frame is what ends the request.
        obrisk::HTTP2::encodeInto(out, obrisk::HTTP2::Kind::headers, obrisk::HTTP2::flagEndHeaders, id,
                                  obrisk::HTTP2::literalHeaders({{":method", "POST"},
                                                                 {":scheme", "http"},
                                                                 {":path", std::string(path)},
                                                                 {":authority", "127.0.0.1"},
                                                                 {"content-type", "application/grpc"},
                                                                 {"te", "trailers"}}));
        parts.push_back({out.data(), out.size()});
        // The request goes out as the server's windows open, in frames of at most 1 MiB as our client
        // sends, each payload sent from where it lies, the HEADERS with the first of them.
        std::deque<std::array<std::uint8_t, obrisk::HTTP2::headerSize>> heads;
        std::span<const std::uint8_t> rest(message);
        // Cleared before the upload, since a reply may already end while readFrame() is being used
        // to wait for window space.
        ended_ = false;
        while (!rest.empty()) {
            // The smallest of the connection window, the stream window and what is left. It can be
            // negative after the server lowers its initial window, hence the signed type and the
            // test for zero or less.
            auto open = std::min({sendWindow_, streamWindow_, static_cast<std::int64_t>(rest.size())});
            if (open <= 0) {
                // Whatever is queued must leave before the blocking read. Otherwise the server
                // would have nothing to consume, would open no window, and both sides would wait
                // for each other.
                sendParts(parts);
                if (!readFrame(id)) {
                    return false;
                }
                continue;
            }
            // Both windows are charged for the whole released run at once, and the loop below then
            // queues all of it. With 2,500,000 bytes open, it queues frames of 1,048,576,
            // 1,048,576 and 402,848 bytes.
            sendWindow_ -= open;
            streamWindow_ -= open;
            for (auto released = rest.first(static_cast<std::size_t>(open)); !released.empty();) {
                auto part = released.first(std::min<std::size_t>(released.size(), 1 << 20));
                released = released.subspan(part.size());
                rest = rest.subspan(part.size());
                // rest has already moved past this part, so it is empty, and END_STREAM is set,
                // only for the final part. The heads live in a deque because push_back leaves its
                // existing elements in place; a growing vector would invalidate the pointers
                // already stored in parts.
                heads.push_back(obrisk::HTTP2::header(obrisk::HTTP2::Kind::data,
                                                      rest.empty() ? obrisk::HTTP2::flagEndStream : 0, id,
                                                      part.size()));
                parts.push_back({heads.back().data(), heads.back().size()});
                // iovec has no const form, but sendmsg only reads from it. The caller's message
                // must stay unchanged until the call returns.
                parts.push_back({const_cast<std::uint8_t*>(part.data()), part.size()});
            }
        }
        sendParts(parts);
        // The reply is over when END_STREAM arrives, on DATA or on the trailing HEADERS. The gRPC
        // status in those trailers is not examined.
        while (!ended_) {
            if (!readFrame(id)) {
                return false;
            }
        }
        // Every byte read is handed back to the connection's window at once.
        if (received_ > 0) {
            auto increment = obrisk::HTTP2::bigEndian(static_cast<std::uint32_t>(received_));
            sendAll(obrisk::HTTP2::encode(obrisk::HTTP2::Kind::windowUpdate, 0, 0, increment));
            received_ = 0;
        }
        return true;
    }

private:
    // send may accept only part of the buffer, so the loop continues from where it stopped.
    void sendAll(const obrisk::WireBytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                throw std::runtime_error("send failed");
            }
            done += static_cast<std::size_t>(n);
        }
    }
    // Sends the parts and forgets them.
    void sendParts(std::vector<iovec>& parts) {
        std::size_t first = 0;
        while (first < parts.size()) {
            msghdr message{};
            message.msg_iov = parts.data() + first;
            message.msg_iovlen = parts.size() - first;
            auto n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
            if (n <= 0) {
                throw std::runtime_error("send failed");
            }
            auto sent = static_cast<std::size_t>(n);
            // Skips the parts that went out whole, then trims the one cut in the middle. With
            // parts of 100, 9 and 1,000 bytes and 600 sent, 491 bytes of the third are gone and
            // 509 remain for the next round.
            while (first < parts.size() && sent >= parts[first].iov_len) {
                sent -= parts[first++].iov_len;
            }
            if (sent > 0) {
                parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + sent;
                parts[first].iov_len -= sent;
            }
        }
        parts.clear();
    }
    // Returns false on both an error and an orderly close. A count of zero succeeds without
    // calling recv, which matters for frames with no payload, such as a SETTINGS acknowledgement:
    // a zero from recv would look like a closed connection.
    bool readExact(std::uint8_t* into, std::size_t count) {
        while (count > 0) {
            auto n = ::recv(fd_, into, count, 0);
            if (n <= 0) {
                return false;
            }
            into += n;
            count -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads one frame, answering what the connection needs and keeping only the windows' figures.
    bool readFrame(std::uint32_t call) {
        std::uint8_t header[obrisk::HTTP2::headerSize];
        if (!readExact(header, sizeof header)) {
            return false;
        }
        // The nine-byte header starts with a 24-bit big-endian length, so the bytes 10 00 00 in
        // hex mean 1,048,576. The top bit of the stream number is reserved and masked off.
        std::size_t length = std::size_t{header[0]} << 16 | std::size_t{header[1]} << 8 | header[2];
        std::uint8_t kind = header[3], flags = header[4];
        std::uint32_t stream = (std::uint32_t{header[5]} << 24 | std::uint32_t{header[6]} << 16 |
                                std::uint32_t{header[7]} << 8 | header[8]) &
                               0x7FFF'FFFFu;
        // The buffer only grows, so repeated calls stop allocating once it has held the largest
        // frame. The next frame overwrites the payload.
        scratch_.resize(std::max(scratch_.size(), length));
        if (!readExact(scratch_.data(), length)) {
            return false;
        }
        std::span<const std::uint8_t> payload(scratch_.data(), length);
        using Kind = obrisk::HTTP2::Kind;
        switch (static_cast<Kind>(kind)) {
        case Kind::data:
            received_ += length;
            break;
        case Kind::settings:
            if ((flags & obrisk::HTTP2::flagAck) == 0) {
                if (auto size = obrisk::HTTP2::maxFrame(payload)) {
                    maxFrame_ = *size;
                }
                if (auto window = obrisk::HTTP2::initialWindow(payload)) {
                    // A new initial window moves the open stream's window by the difference, so
                    // bytes already sent still count. Going from 65,535 to 4,194,304 adds
                    // 4,128,769. The old value is needed for this, so it is replaced afterwards.
                    streamWindow_ += static_cast<std::int64_t>(*window) - initialWindow_;
                    initialWindow_ = *window;
                }
                sendAll(obrisk::HTTP2::encode(Kind::settings, obrisk::HTTP2::flagAck, 0));
            }
            break;
        case Kind::ping:
            // Only a request is echoed, with its own payload; an acknowledgement gets no answer.
            if ((flags & obrisk::HTTP2::flagAck) == 0) {
                sendAll(obrisk::HTTP2::encode(Kind::ping, obrisk::HTTP2::flagAck, 0, payload));
            }
            break;
        case Kind::windowUpdate:
            // Stream zero raises the connection's window and the current call's stream raises its
            // own. Updates for earlier streams are dropped, since their windows no longer matter.
            if (stream == 0) {
                sendWindow_ += obrisk::HTTP2::windowIncrement(payload).value_or(0);
            } else if (stream == call_) {
                streamWindow_ += obrisk::HTTP2::windowIncrement(payload).value_or(0);
            }
            break;
        case Kind::rstStream:
        case Kind::goaway:
            // A reset matters only for the stream being waited on, while GOAWAY fails whichever
            // call is running.
            if (stream == call || static_cast<Kind>(kind) == Kind::goaway) {
                return false;
            }
            break;
        default:
            break;
        }
        // The kind is checked because END_STREAM shares its bit with the ACK flag of SETTINGS and
        // PING.
        if (stream == call && call != 0 && (flags & obrisk::HTTP2::flagEndStream) &&
            (static_cast<Kind>(kind) == Kind::data || static_cast<Kind>(kind) == Kind::headers)) {
            ended_ = true;
        }
        return true;
    }

    int fd_;
    std::uint32_t next_ = 1;
    // These windows limit what this client may send, and start at HTTP/2's defaults, as does
    // maxFrame_, until the server's SETTINGS arrive. The receive side is tracked only through
    // received_.
    std::int64_t sendWindow_ = 65535;
    std::int64_t initialWindow_ = 65535;
    std::int64_t streamWindow_ = 0;
    std::uint32_t call_ = 0;
    std::size_t maxFrame_ = 16384;
    std::size_t received_ = 0;
    bool ended_ = false;
    obrisk::WireBytes scratch_;
};

void ServerShareOfScreenshot(benchmark::State& state) {
    BareClient client(server().port());
    auto request = obrisk::GRPCMessageBuffer::frame(obrisk::EmulatorMessages::imageRequest(width, height));
    for (auto _ : state) {
        if (!client.call(obrisk::EmulatorMessages::getScreenshot, request)) {
            state.SkipWithError("no screenshot");
            break;
        }
    }
    // The byte count comes from the panel's size, 1080 × 2400 × 4 = 10,368,000 per call, because
    // the client itself keeps no pixels to count.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * height * 4);
}

void OursScreenshot(benchmark::State& state) {
    auto connection = obrisk::GRPCConnection::connect(server().port(), std::nullopt);
    auto request = obrisk::EmulatorMessages::imageRequest(width, height);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto reply = connection->unaryWait(obrisk::EmulatorMessages::getScreenshot, request, 10s);
        if (!reply) {
            state.SkipWithError("no screenshot");
            break;
        }
        auto pixels = obrisk::EmulatorMessages::pixels(*reply);
        auto frame = obrisk::EmulatorMessages::frame(*reply);
        // The reply is decoded inside the timed loop and its width checked, so a wrong or
        // unreadable picture stops the run instead of counting as a fast one.
        if (!pixels || !frame || frame->width != width) {
            state.SkipWithError("unreadable screenshot");
            break;
        }
        bytes += pixels->size();
        benchmark::DoNotOptimize(pixels->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    connection->close();
}

void GrpcppScreenshot(benchmark::State& state) {
    grpc::ChannelArguments arguments;
    // Minus one lifts the receive limit; grpc++'s default of 4 MiB would refuse a 10.4 MB reply.
    arguments.SetMaxReceiveMessageSize(-1);
    auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server().port()),
                                             grpc::InsecureChannelCredentials(), arguments);
    auto stub = control::EmulatorController::NewStub(channel);
    control::ImageFormat request;
    request.set_format(1);
    request.set_width(width);
    request.set_height(height);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A ClientContext serves a single call, so each iteration makes its own, with its own
        // deadline.
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 10s);
        control::Image reply;
        auto status = stub->getScreenshot(&context, request, &reply);
        if (!status.ok() || reply.format().width() != width) {
            state.SkipWithError("no screenshot");
            break;
        }
        bytes += reply.image().size();
        benchmark::DoNotOptimize(reply.image().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// A clipboard text just under the request limit: the upload waits on the server's windows.
const std::string& bigText() {
    // The 16 bytes held back leave room for the field's tag and length, which are encoded ahead of
    // the text.
    static const std::string text(obrisk::GRPCConnection::maxMessage - 16, 'q');
    return text;
}

void OursClipboardUpload(benchmark::State& state) {
    auto connection = obrisk::GRPCConnection::connect(server().port(), std::nullopt);
    // Encoded once and shared with each call, as grpc++ keeps its one message (which it encodes
    // again for every call).
    auto request = std::make_shared<const obrisk::WireBytes>(obrisk::EmulatorMessages::clipboard(bigText()));
    for (auto _ : state) {
        if (!connection->unaryWaitShared(obrisk::EmulatorMessages::setClipboard,
                                         obrisk::OutboundMessage::sharing(request), 10s)) {
            state.SkipWithError("not set");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request->size()));
    connection->close();
}

// The same upload as a paste makes it: the text, taken once, built into a new message for each call
// (its field's head ahead of the text where it lies), as grpc++ serializes its message for each call.
void OursClipboardUploadEncodedEachCall(benchmark::State& state) {
    auto connection = obrisk::GRPCConnection::connect(server().port(), std::nullopt);
    auto text = std::make_shared<const std::string>(bigText());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto request = obrisk::EmulatorMessages::clipboard(text);
        // The size is taken before the request is moved into the call.
        bytes += request.size();
        if (!connection->unaryWaitShared(obrisk::EmulatorMessages::setClipboard, std::move(request), 10s)) {
            state.SkipWithError("not set");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    connection->close();
}

void GrpcppClipboardUpload(benchmark::State& state) {
    grpc::ChannelArguments arguments;
    arguments.SetMaxSendMessageSize(-1);
    auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server().port()),
                                             grpc::InsecureChannelCredentials(), arguments);
    auto stub = control::EmulatorController::NewStub(channel);
    control::ClipData request;
    request.set_text(bigText());
    for (auto _ : state) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 10s);
        control::Empty reply;
        if (!stub->setClipboard(&context, request, &reply).ok()) {
            state.SkipWithError("not set");
            break;
        }
    }
    // Counts the serialized message without its gRPC prefix.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.ByteSizeLong()));
}

void ServerShareOfClipboardUpload(benchmark::State& state) {
    BareClient client(server().port());
    auto request = obrisk::EmulatorMessages::clipboard(bigText());
    // The framed copy is what goes on the wire; the unframed one is kept for the byte count, so
    // the prefix stays out of the rate here too.
    auto framed = obrisk::GRPCMessageBuffer::frame(request);
    for (auto _ : state) {
        if (!client.call(obrisk::EmulatorMessages::setClipboard, framed)) {
            state.SkipWithError("not set");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
}

// Wall-clock time is used because the calling thread mostly sleeps on its socket, and its CPU time
// alone would leave out the server's work and the waiting. Benchmarks of the same operation share
// a minimum time, 2 seconds for screenshots and 1 for uploads.
BENCHMARK(ServerShareOfScreenshot)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(ServerShareOfClipboardUpload)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(OursScreenshot)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(GrpcppScreenshot)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(OursClipboardUpload)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(OursClipboardUploadEncodedEachCall)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(GrpcppClipboardUpload)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

} // namespace
