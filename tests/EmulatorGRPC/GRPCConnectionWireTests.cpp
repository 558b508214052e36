// The connection against a raw peer that checks and sends every byte itself.
#include "EmulatorGRPC/EmulatorMessages.h"
#include "EmulatorGRPC/GRPCConnection.h"
#include "OpenDescriptors.h"
#include "TestBytes.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace obrisk {
namespace {

using test::bytes;
using test::hex;

// Waits until every write queued so far has reached the socket.
void flushWrites(GRPCConnection& connection) {
    // The callback refers to this local promise, so the function must not return before the
    // callback has run; waiting on the future below ensures that.
    std::promise<void> done;
    connection.afterWrites([&] { done.set_value(); });
    test::settled(done.get_future(), "the queued writes");
}

// Reads a header block made of HPACK literals that use neither a table index nor Huffman coding: a
// 0x00 byte, then the name and the value, each behind its length. The bytes 00 02 't' 'e' 08
// "trailers" give the pair {"te", "trailers"}. An indexed field would fail the check on the 0x00
// byte.
std::vector<std::pair<std::string, std::string>> decodeLiteralHeaders(const WireBytes& block) {
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t i = 0;
    auto literal = [&] {
        std::size_t length = block.at(i++);
        // Seven one-bits mean that the length did not fit the prefix and goes on in groups of
        // seven bits, lowest group first, with the top bit set on each group but the last. 7F AD
        // 01 reads as extra = 45 + (1 << 7) = 173, so the length is 127 + 173 = 300.
        if (length == 0x7F) {
            std::size_t shift = 0, extra = 0;
            std::uint8_t b;
            do {
                b = block.at(i++);
                extra |= std::size_t{b & 0x7Fu} << shift;
                shift += 7;
            } while (b & 0x80);
            length = 127 + extra;
        }
        std::string text(block.begin() + static_cast<long>(i), block.begin() + static_cast<long>(i + length));
        i += length;
        return text;
    };
    while (i < block.size()) {
        EXPECT_EQ(block[i++], 0x00);
        auto name = literal();
        auto value = literal();
        headers.emplace_back(name, value);
    }
    return headers;
}

// The server's SETTINGS for a stream window of `window` bytes and frames of `frame`, then its ACK.
void settle(test::RawPeer& peer, std::uint32_t window, std::uint32_t frame) {
    // Each setting takes six bytes: a 16-bit identifier, whose high byte is 0 here, and a 32-bit
    // big-endian value. A window of 100 becomes 00 04 00 00 00 64. Identifier 4 is the initial
    // stream window, 5 the largest frame payload the server accepts.
    WireBytes settings;
    for (auto [identifier, value] : {std::pair<std::uint8_t, std::uint32_t>{0x4, window}, {0x5, frame}}) {
        auto bytes = HTTP2::bigEndian(value);
        settings.insert(settings.end(), {0, identifier, bytes[0], bytes[1], bytes[2], bytes[3]});
    }
    peer.sendFrame(HTTP2::Kind::settings, 0, 0, settings);
    // The ACK has to be taken off the socket here, or the caller's next readFrame() would return
    // it in place of the frame it expects.
    EXPECT_EQ(peer.readFrame().kind, 0x04);
}

// One client connection, the peer at its other end and a clock that moves when a test advances it.
// Tests that need a new connection for each case build their own peer and client and leave
// `connection` null. Peer and client share the test's thread, so each frame the client sends must
// be read in its turn before a later one can be checked.
class Wire : public ::testing::Test {
protected:
    void connect(std::optional<std::string> token = std::nullopt) {
        // The client connects before the peer accepts, both on this thread, so the connect has to
        // complete against the listening socket alone.
        connection = GRPCConnection::connect(peer.port(), std::move(token), clock);
        connection->setOnLost([this] { lost.set_value(); });
        peer.accept();
        // Takes the client's opening bytes off the socket, so that the next readFrame() returns
        // the first frame a test causes.
        opening = peer.readOpening();
    }

    // Connects and opens an upload stream whose window the server has set to `window` bytes.
    std::uint32_t openWithWindow(std::uint8_t window) {
        // The stream is opened before the SETTINGS arrive, so the new initial window has to be
        // applied to a stream that is already open, not just to later ones. The stream is the
        // connection's first and gets id 1.
        connect();
        auto id = connection->open("/svc/upload", {}, {});
        peer.readFrame();
        // `window` fills the lowest of the value's four bytes, which is why it is a std::uint8_t:
        // this helper can set 0 to 255 bytes.
        peer.sendFrame(HTTP2::Kind::settings, 0, 0, bytes({0, 4, 0, 0, 0, window}));
        EXPECT_EQ(peer.readFrame().kind, 0x04);
        return id.value();
    }

    // Connects and starts a paste of 50,000 bytes whose text waits on a stream window of `window`
    // bytes; `held` watches the text.
    std::future<std::optional<ReceivedBytes>> startPaste(std::uint32_t window) {
        connect();
        // The window is set and acknowledged before the call starts, so the paste's stream begins
        // with that window and no more than `window` bytes of it can leave.
        settle(peer, window, 16384);
        auto owned = std::make_shared<const std::string>(50000, 'p');
        // `held` is weak and `owned` is moved away below, so the test keeps no reference of its
        // own. Once `held` expires, the connection has let go of the text.
        held = owned;
        // The answer comes after this function has returned, so the callback shares ownership of
        // the promise instead of referring to a local.
        auto answer = std::make_shared<std::promise<std::optional<ReceivedBytes>>>();
        connection->unaryShared(EmulatorMessages::setClipboard, EmulatorMessages::clipboard(std::move(owned)),
                                std::chrono::seconds(1),
                                [answer](auto reply) { answer->set_value(std::move(reply)); });
        // Takes the request's HEADERS. The DATA that the window lets through, if any, is left for
        // the test to read.
        EXPECT_EQ(peer.readFrame().kind, 0x01);
        return answer->get_future();
    }

    void TearDown() override {
        // Ends the connection while the members its callbacks use still exist. Members are
        // destroyed in reverse order, so `lost`, which the onLost callback sets, goes before
        // `connection`.
        if (connection) {
            connection->close();
        }
    }

    test::RawPeer peer;
    VirtualClock clock;
    std::shared_ptr<GRPCConnection> connection;
    WireBytes opening;
    // Set by the onLost callback. A promise can be set once, so a second report of the loss would
    // throw.
    std::promise<void> lost;
    std::weak_ptr<const std::string> held;
};

TEST_F(Wire, OpeningBytesAreExact) {
    connect();
    EXPECT_EQ(WireBytes(opening.begin(), opening.begin() + 24), HTTP2::preface());
    // After the 24-byte preface comes a SETTINGS frame of 0x18 = 24 bytes, four settings: no
    // header table, no push, stream windows of 0x40000000 = 2^30 bytes and frames of up to
    // 0x400000 = 4 MiB. SETTINGS cannot change the connection's own window, which starts at 65535,
    // so a WINDOW_UPDATE on stream 0 adds 0x3FFF0001 = 2^30 - 65535 to bring it to 2^30 as well.
    EXPECT_EQ(hex(WireBytes(opening.begin() + 24, opening.end())),
              "00 00 18 04 00 00 00 00 00 "
              "00 01 00 00 00 00 00 02 00 00 00 00 00 04 40 00 00 00 00 05 00 40 00 00 "
              "00 00 04 08 00 00 00 00 00 3F FF 00 01");
}

TEST_F(Wire, StreamsOpenInOrderWithTheirHeaders) {
    for (std::optional<std::string> token :
         {std::optional<std::string>{}, std::optional<std::string>{"t0k"}}) {
        test::RawPeer fresh;
        auto client = GRPCConnection::connect(fresh.port(), token);
        fresh.accept();
        fresh.readOpening();
        // Streams a client opens have odd ids that rise by two. All three are opened before the
        // peer reads anything, so the frames below also show that they reach the wire in the order
        // of their ids.
        EXPECT_EQ(client->open("/svc/a", {}, {}), 1u);
        EXPECT_EQ(client->open("/svc/b", {}, {}), 3u);
        EXPECT_EQ(client->open("/svc/c", {}, {}), 5u);
        for (std::uint32_t id : {1u, 3u, 5u}) {
            auto frame = fresh.readFrame();
            EXPECT_EQ(frame.kind, 0x01);
            EXPECT_EQ(frame.flags, HTTP2::flagEndHeaders);
            EXPECT_EQ(frame.stream, id);
            auto headers = decodeLiteralHeaders(frame.payload);
            // This has to stop the test on a mismatch, since the lines below index into the list.
            // The token adds one header, at the end.
            ASSERT_EQ(headers.size(), token ? 7u : 6u);
            EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{":method", "POST"}));
            EXPECT_EQ(headers[2].second, id == 1 ? "/svc/a" : id == 3 ? "/svc/b" : "/svc/c");
            EXPECT_EQ(headers[3].second, "127.0.0.1:" + std::to_string(fresh.port()));
            EXPECT_EQ(headers[5], (std::pair<std::string, std::string>{"te", "trailers"}));
            if (token) {
                EXPECT_EQ(headers[6], (std::pair<std::string, std::string>{"authorization", "Bearer t0k"}));
            }
        }
        client->close();
    }
}

TEST_F(Wire, UnaryAnswersWhatTheStreamEndedWith) {
    // Stream 1 can be written into the replies in advance, because each case runs on a new
    // connection whose first call gets that id.
    auto message = [](std::string text) {
        return HTTP2::encode(HTTP2::Kind::data, 0, 1, GRPCMessageBuffer::frame(test::bytesOf(text)));
    };
    // Trailers with an empty header block: they carry no status, so what the call answers rests on
    // how the stream ended and on the messages before it.
    auto trailers = HTTP2::encode(HTTP2::Kind::headers, HTTP2::flagEndHeaders | HTTP2::flagEndStream, 1);
    auto endingData = HTTP2::encode(HTTP2::Kind::data, HTTP2::flagEndStream, 1,
                                    GRPCMessageBuffer::frame(test::bytesOf("z")));
    struct Case {
        const char* name;
        WireBytes reply;
        // The last message received if the stream ended with END_STREAM, and nullopt if it was
        // reset, brought no message or brought one marked as compressed. A message that arrived
        // before a reset is not handed out.
        std::optional<WireBytes> expected;
    } cases[] = {
        {"message then trailers", test::concat({message("one"), trailers}), test::bytesOf("one")},
        {"two messages", test::concat({message("one"), message("two"), trailers}), test::bytesOf("two")},
        {"END_STREAM on DATA", endingData, test::bytesOf("z")},
        {"trailers only", trailers, std::nullopt},
        {"reset", HTTP2::encode(HTTP2::Kind::rstStream, 0, 1, bytes({0, 0, 0, 2})), std::nullopt},
        {"message then reset",
         test::concat({message("one"), HTTP2::encode(HTTP2::Kind::rstStream, 0, 1, bytes({0, 0, 0, 2}))}),
         std::nullopt},
        {"compressed message",
         test::concat({HTTP2::encode(HTTP2::Kind::data, 0, 1, bytes({1, 0, 0, 0, 0})), trailers}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        test::RawPeer fresh;
        // This clock is never advanced. Several cases expect nullopt, which is also what a passed
        // time limit answers, so with a running clock a missing reply could look like a correct
        // one.
        VirtualClock never;
        auto client = GRPCConnection::connect(fresh.port(), std::nullopt, never);
        fresh.accept();
        fresh.readOpening();
        std::promise<std::optional<ReceivedBytes>> answer;
        client->unary("/svc/m", test::bytesOf("req"), std::chrono::seconds(2),
                      [&](std::optional<ReceivedBytes> reply) { answer.set_value(std::move(reply)); });
        // A request is a HEADERS frame followed by DATA. The first is read to get at the second,
        // which carries END_STREAM because a unary call sends one message.
        auto headers = fresh.readFrame();
        auto request = fresh.readFrame();
        EXPECT_EQ(request.flags, HTTP2::flagEndStream) << c.name;
        EXPECT_EQ(request.payload, GRPCMessageBuffer::frame(test::bytesOf("req"))) << c.name;
        fresh.send(c.reply);
        // Answered without the time limit ever passing.
        EXPECT_EQ(test::settled(answer.get_future(), "the unary answer"), c.expected) << c.name;
        client->close();
    }
}

TEST_F(Wire, TimeLimitResetsTheStream) {
    connect();
    std::promise<std::optional<ReceivedBytes>> answer;
    auto future = answer.get_future();
    connection->unary("/svc/slow", {}, std::chrono::seconds(1),
                      [&](std::optional<ReceivedBytes> reply) { answer.set_value(std::move(reply)); });
    // Even an empty request sends two frames, HEADERS and a DATA frame with the five-byte gRPC
    // prefix. Both are taken here so that the next frame read is the reset.
    peer.readFrame();
    peer.readFrame();
    // The limit is one second: at 999 ms there must be no answer yet, and the one millisecond
    // after that reaches it.
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(test::settled(std::move(future), "the timed-out answer"), std::nullopt);
    auto reset = peer.readFrame();
    EXPECT_EQ(reset.kind, 0x03);
    EXPECT_EQ(reset.stream, 1u);
    // Error code 8 is CANCEL in HTTP/2.
    EXPECT_EQ(reset.payload, bytes({0, 0, 0, 8}));
}

TEST_F(Wire, CancelResetsOnlyOpenStreams) {
    connect();
    std::atomic<int> closes = 0;
    auto id = connection->open("/svc/s", {}, [&](bool) { ++closes; });
    ASSERT_EQ(id, 1u);
    peer.readFrame();
    // Stream 7 was never opened, so cancelling it must not write anything. The flush comes before
    // the check because a reset still waiting in the queue would otherwise go unseen.
    connection->cancel(7);
    flushWrites(*connection);
    EXPECT_FALSE(peer.hasPendingBytes());
    connection->cancel(*id);
    auto reset = peer.readFrame();
    EXPECT_EQ(reset.kind, 0x03);
    EXPECT_EQ(reset.payload, bytes({0, 0, 0, 8}));
    // The stream is gone once cancelled, so a message sent on it afterwards is dropped without a
    // frame.
    connection->send(test::bytesOf("late"), *id, false);
    flushWrites(*connection);
    EXPECT_FALSE(peer.hasPendingBytes());
    connection->close();
    // The caller that cancels a stream gets no end callback for it, neither at the cancel nor when
    // the connection closes later.
    EXPECT_EQ(closes, 0);
}

TEST_F(Wire, AnswersPingAndSettings) {
    connect();
    auto ping = bytes({1, 2, 3, 4, 5, 6, 7, 8});
    // The two ACKs go first and must get no answer. If either did, that answer would be read below
    // in place of the pong.
    peer.sendFrame(HTTP2::Kind::ping, HTTP2::flagAck, 0, ping);
    peer.sendFrame(HTTP2::Kind::settings, HTTP2::flagAck, 0);
    peer.sendFrame(HTTP2::Kind::ping, 0, 0, ping);
    auto pong = peer.readFrame();
    // A pong repeats the eight bytes of the ping and sets the ACK flag.
    EXPECT_EQ(pong, (HTTP2Frame{0x06, 0x01, 0, ping}));
    peer.sendFrame(HTTP2::Kind::settings, 0, 0, bytes({0, 3, 0, 0, 0, 100}));
    // An ACK of SETTINGS is a bare frame header: length 0, kind 4, flag 1, stream 0.
    EXPECT_EQ(hex(peer.read(9)), "00 00 00 04 01 00 00 00 00");
    flushWrites(*connection);
    EXPECT_FALSE(peer.hasPendingBytes());
}

TEST_F(Wire, SendWaitsForTheServersWindows) {
    // The server lowers every stream window to 10 bytes before the request goes out.
    std::optional<std::uint32_t> id = openWithWindow(10);
    // Framed, the 16 bytes become 21 with the gRPC prefix. The window of 10 lets out the prefix
    // and "01234"; the other 11 bytes wait for the update.
    connection->send(test::bytesOf("0123456789abcdef"), *id, true);
    auto first = peer.readFrame();
    EXPECT_EQ(first.payload.size(), 10u);
    // END_STREAM must not be set while part of the message still waits, or the server would take
    // the request as complete.
    EXPECT_EQ(first.flags, 0);
    flushWrites(*connection);
    EXPECT_FALSE(peer.hasPendingBytes());
    peer.sendFrame(HTTP2::Kind::windowUpdate, 0, *id, bytes({0, 0, 0, 100}));
    auto rest = peer.readFrame();
    EXPECT_EQ(rest.payload, test::bytesOf("56789abcdef"));
    EXPECT_EQ(rest.flags, HTTP2::flagEndStream);
}

// The server's window update releases an upload larger than the socket's buffers on both sides, and
// then the server sends more than they hold before it reads a byte. The reader writes what the window
// released only as far as the socket takes it at once: blocked on the full socket it would stop
// reading, and neither side could go on.
TEST_F(Wire, AWindowThatReleasesMoreThanTheSocketTakesKeepsTheReaderReading) {
    std::uint32_t upload = openWithWindow(0);
    // Four frames of 1 MiB on each of eight streams make 32 MiB of replies, sent while the 24 MiB
    // upload still waits to be read.
    constexpr std::size_t frame = 1 << 20, perStream = 4, streams = 8;
    std::atomic<std::size_t> delivered = 0;
    std::promise<void> allDelivered;
    std::vector<std::uint32_t> downloads;
    for (std::size_t i = 0; i < streams; ++i) {
        // The count is atomic and the total is reached by a single increment, so the promise is
        // set once.
        auto onMessage = [&](ReceivedBytes) {
            if (++delivered == perStream * streams) {
                allDelivered.set_value();
            }
        };
        downloads.push_back(connection->open("/svc/download", onMessage, {}).value());
        EXPECT_EQ(peer.readFrame().kind, 0x01);
    }
    WireBytes large(24 << 20);
    for (std::size_t i = 0; i < large.size(); ++i) {
        // i * 7 alone repeats every 256 bytes, so losing or swapping blocks of that size would not
        // show. The slow second term breaks the repetition.
        large[i] = static_cast<std::uint8_t>(i * 7 + i / 65519);
    }
    // With a window of 0 nothing leaves yet. After the flush the upload is waiting on the window
    // alone, so it is the SETTINGS and the window update below that set it moving.
    connection->send(large, upload, true);
    flushWrites(*connection);
    peer.sendFrame(HTTP2::Kind::settings, 0, 0, bytes({0, 4, 0x7F, 0xFF, 0xFF, 0xFF, 0, 5, 0, 0x10, 0, 0}));
    // The connection's window still has its first 65535 bytes, and 0x7FFF0000 + 0xFFFF =
    // 0x7FFFFFFF, the largest window HTTP/2 allows. A larger increment would overflow it.
    auto increment = HTTP2::bigEndian(0x7FFF'0000);
    peer.sendFrame(HTTP2::Kind::windowUpdate, 0, 0, WireBytes(increment.begin(), increment.end()));
    // 32 MiB of replies, each stream its whole 4 MiB window in 1 MiB frames of one message each.
    auto replies = std::async(std::launch::async, [&] {
        // The five-byte prefix makes up the difference, so each frame's payload is 1 MiB and holds
        // one whole message.
        auto message = GRPCMessageBuffer::frame(WireBytes(frame - 5, 0x33));
        for (std::size_t n = 0; n < perStream; ++n) {
            for (auto id : downloads) {
                peer.sendFrame(HTTP2::Kind::data, 0, id, message);
            }
        }
    });
    if (replies.wait_for(testing::boundedWaitLimit) != std::future_status::ready) {
        connection->close(); // lets the peer's sends fail rather than hang the test
        FAIL() << "the client stopped reading while its upload waited on the socket";
    }
    // Rethrows here whatever the sending thread threw.
    replies.get();
    EXPECT_EQ(peer.readFrame().kind, 0x04); // the SETTINGS ACK leaves ahead of the data it opened
    WireBytes received;
    HTTP2Frame data;
    // `continue` in a do-while loop goes to the condition, not to the top, so the condition tests
    // the kind again: just the flag of a DATA frame may end the loop.
    do {
        data = peer.readFrame();
        if (data.kind != 0x00) {
            continue; // the window updates for the replies, wherever they fall
        }
        ASSERT_EQ(data.stream, upload);
        received.insert(received.end(), data.payload.begin(), data.payload.end());
    } while (data.kind != 0x00 || !(data.flags & HTTP2::flagEndStream));
    EXPECT_TRUE(received == GRPCMessageBuffer::frame(large));
    test::settled(allDelivered.get_future(), "every reply's message");
}

// A call starts on its caller's thread while the writer is idle; what the socket does not take at
// once, here most of a request larger than the socket's buffers on both sides, goes on from the
// writer, whole and in order, ahead of the call started next.
TEST_F(Wire, ACallLargerThanTheSocketTakesLeavesWholeAheadOfTheNext) {
    connect();
    // The window is the largest allowed and the frames may be 1 MiB, so it is the socket, not the
    // stream's flow control, that holds the request back.
    settle(peer, 0x7FFF'FFFF, 1 << 20);
    auto increment = HTTP2::bigEndian(0x7FFF'0000);
    peer.sendFrame(HTTP2::Kind::windowUpdate, 0, 0, WireBytes(increment.begin(), increment.end()));
    // The client handles frames in order, so its pong shows that it has gone past the
    // WINDOW_UPDATE sent before. WINDOW_UPDATE itself gets no answer to wait for.
    peer.sendFrame(HTTP2::Kind::ping, 0, 0, bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(peer.readFrame().kind, 0x06); // the window above is applied by now
    // Lets the pong's write finish, so that the call below finds nothing queued ahead of it.
    flushWrites(*connection);
    WireBytes large(24 << 20);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<std::uint8_t>(i * 13 + i / 65521);
    }
    // The limit counts on the fixture's clock, which stands still here, so a slow transfer of 24
    // MiB cannot run into it.
    connection->unary("/svc/large", large, std::chrono::seconds(1), [](auto) {});
    connection->unary("/svc/next", test::bytesOf("next"), std::chrono::seconds(1), [](auto) {});
    auto headers = peer.readFrame();
    EXPECT_EQ(headers.kind, 0x01);
    EXPECT_EQ(headers.stream, 1u);
    WireBytes received;
    HTTP2Frame frame;
    do {
        frame = peer.readFrame();
        ASSERT_EQ(frame.kind, 0x00);
        // Until END_STREAM each frame must be DATA of stream 1; the HEADERS of stream 3 in between
        // would mean the second call overtook the rest of the first.
        ASSERT_EQ(frame.stream, 1u);
        received.insert(received.end(), frame.payload.begin(), frame.payload.end());
    } while (!(frame.flags & HTTP2::flagEndStream));
    EXPECT_TRUE(received == GRPCMessageBuffer::frame(large));
    auto next = peer.readFrame();
    EXPECT_EQ(next.kind, 0x01);
    EXPECT_EQ(next.stream, 3u);
    EXPECT_EQ(peer.readFrame(),
              (HTTP2Frame{0x00, HTTP2::flagEndStream, 3, GRPCMessageBuffer::frame(test::bytesOf("next"))}));
}

TEST_F(Wire, SettingsAreAcknowledgedBeforeTheDataThatUsesThem) {
    std::optional<std::uint32_t> id = openWithWindow(0);
    const WireBytes message(20000, 0x5A);
    // With a window of 0 the whole message waits, so it is ready to leave the moment the SETTINGS
    // are applied.
    connection->send(message, *id, true);
    flushWrites(*connection);
    EXPECT_FALSE(peer.hasPendingBytes());
    // One SETTINGS opens the window and raises the frame size: a peer that enforces only what we
    // acknowledged would refuse a 20005-byte frame that came ahead of the ACK.
    peer.sendFrame(HTTP2::Kind::settings, 0, 0, bytes({0, 4, 0, 1, 0, 0, 0, 5, 0, 0, 0x80, 0}));
    auto ack = peer.readFrame();
    EXPECT_EQ(ack.kind, 0x04);
    EXPECT_EQ(ack.flags, HTTP2::flagAck);
    auto data = peer.readFrame();
    EXPECT_EQ(data.kind, 0x00);
    // The SETTINGS raise the window to 0x10000 = 65536 and the frame size to 0x8000 = 32768, so
    // the 20005 bytes fit one frame. Under the default frame size of 16384 they would need two.
    EXPECT_EQ(data.payload.size(), message.size() + 5);
    EXPECT_EQ(data.flags, HTTP2::flagEndStream);
}

// A paste's request, its text shared, leaves in the very frames of the same message sent as one
// block, wherever the server's windows and frame size cut it: inside the gRPC prefix, inside the
// field's head or inside the text. The text is held while it waits, and let go once sent.
TEST(WireSharedText, LeavesInTheFramesOfTheOneBlockMessage) {
    struct Case {
        const char* name;
        std::size_t text;
        // `window` is the stream's first credit and `step` what each update adds. With 7 the first
        // frame holds the five prefix bytes and two of what follows. Each window is above 0, so
        // the upload below begins by reading a frame, not by adding credit.
        std::uint32_t window, frame, step;
    } cases[] = {
        {"one frame crosses from prefix and head into the text", 9000, 65535, 16384, 65535},
        {"frames of the server's size", 40000, 65535, 20000, 65535},
        {"the window ends inside the prefix", 40000, 3, 16384, 16384},
        {"the window ends inside the field's head", 20000, 7, 16384, 7000},
        {"small steps inside the text", 3000, 10, 16384, 997},
        {"an empty text", 0, 2, 16384, 2},
    };
    for (const auto& c : cases) {
        std::string text(c.text, 'x');
        for (std::size_t i = 0; i < text.size(); ++i) {
            // 7 and 26 share no factor, so the text runs through all 26 letters before it repeats,
            // and a piece shifted by less than that shows.
            text[i] = static_cast<char>('a' + i * 7 % 26);
        }
        // Every frame of the upload, the window opened by `step` whenever the credit is spent.
        auto upload = [&](bool shared) {
            // Both uploads start on a new connection, so stream ids and first windows are the same
            // and the frames can be compared whole.
            test::RawPeer peer;
            VirtualClock clock;
            auto connection = GRPCConnection::connect(peer.port(), std::nullopt, clock);
            peer.accept();
            peer.readOpening();
            settle(peer, c.window, c.frame);
            auto id = connection->open(EmulatorMessages::setClipboard, {}, {});
            EXPECT_EQ(peer.readFrame().kind, 0x01);
            // Stays empty for the one-block upload. An empty weak_ptr counts as expired, so the
            // check after the loop holds for it too.
            std::weak_ptr<const std::string> held;
            if (shared) {
                auto owned = std::make_shared<const std::string>(text);
                held = owned;
                connection->sendShared(EmulatorMessages::clipboard(std::move(owned)), *id, true);
            } else {
                connection->send(EmulatorMessages::clipboard(text), *id, true);
            }
            std::vector<HTTP2Frame> frames;
            // The peer keeps its own copy of both windows, the connection's starting at the
            // protocol's 65535. What the client may have sent is bounded by the smaller of the
            // two.
            std::uint64_t received = 0, streamCredit = c.window, connectionCredit = 65535;
            while (frames.empty() || !(frames.back().flags & HTTP2::flagEndStream)) {
                // All credit is spent and the stream has not ended, so reading now would wait for
                // a frame that cannot come. Adding credit just at this point also makes the cuts
                // repeatable: with window 10 and step 997, the client stops at 10 bytes, then at
                // 1007, then at 2004.
                if (received == std::min(streamCredit, connectionCredit)) {
                    EXPECT_TRUE(!shared || !held.expired()) << c.name;
                    auto increment = HTTP2::bigEndian(c.step);
                    peer.sendFrame(HTTP2::Kind::windowUpdate, 0, 0,
                                   WireBytes(increment.begin(), increment.end()));
                    peer.sendFrame(HTTP2::Kind::windowUpdate, 0, *id,
                                   WireBytes(increment.begin(), increment.end()));
                    streamCredit += c.step;
                    connectionCredit += c.step;
                }
                frames.push_back(peer.readFrame());
                received += frames.back().payload.size();
            }
            // The last frame can be read before the writer has dropped its reference to the text,
            // so the check on `held` has to come after the flush.
            flushWrites(*connection);
            EXPECT_FALSE(peer.hasPendingBytes()) << c.name;
            EXPECT_TRUE(held.expired()) << c.name;
            connection->close();
            return frames;
        };
        // The one-block upload is the yardstick. Its joined payloads are first checked against the
        // framed message; the shared upload must then match it frame by frame, cuts and flags
        // included.
        auto oneBlock = upload(false);
        WireBytes joined;
        for (const auto& frame : oneBlock) {
            EXPECT_EQ(frame.kind, 0x00) << c.name;
            joined.insert(joined.end(), frame.payload.begin(), frame.payload.end());
        }
        EXPECT_EQ(joined, GRPCMessageBuffer::frame(EmulatorMessages::clipboard(text))) << c.name;
        EXPECT_EQ(upload(true), oneBlock) << c.name;
    }
}

// A paste cut short, its text still waiting for the window when its time runs out, is reset and let
// go: nothing more of it is sent when the window opens, and the next call is answered.
TEST_F(Wire, ASharedTextCutShortLeavesTheNextCallAnswered) {
    auto cut = startPaste(100);
    auto first = peer.readFrame();
    EXPECT_EQ(first.payload.size(), 100u);
    EXPECT_FALSE(held.expired());
    // Reaches the one-second limit set in startPaste().
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(test::settled(std::move(cut), "the cut-short answer"), std::nullopt);
    EXPECT_EQ(peer.readFrame(), (HTTP2Frame{0x03, 0, first.stream, bytes({0, 0, 0, 8})}));
    flushWrites(*connection);
    EXPECT_TRUE(held.expired());
    // Credit for a stream that has been reset must be ignored. If it released more of the paste,
    // that DATA would be read below where the next call's HEADERS are expected.
    peer.sendFrame(HTTP2::Kind::windowUpdate, 0, first.stream, bytes({0, 1, 0, 0}));

    std::promise<std::optional<ReceivedBytes>> answer;
    connection->unary(EmulatorMessages::getClipboard, {}, std::chrono::seconds(5),
                      [&](auto reply) { answer.set_value(std::move(reply)); });
    auto next = peer.readFrame();
    EXPECT_EQ(next.kind, 0x01);
    // An empty request is still a message: the five bytes of its prefix.
    EXPECT_EQ(peer.readFrame(),
              (HTTP2Frame{0x00, HTTP2::flagEndStream, next.stream, GRPCMessageBuffer::frame({})}));
    peer.send(HTTP2::encode(HTTP2::Kind::data, HTTP2::flagEndStream, next.stream,
                            GRPCMessageBuffer::frame(EmulatorMessages::clipboard("kept"))));
    EXPECT_EQ(test::settled(answer.get_future(), "the next answer"), EmulatorMessages::clipboard("kept"));
}

// A connection lost while a shared text waits for the window lets the text go with it.
TEST_F(Wire, ALostConnectionLetsAWaitingTextGo) {
    // With a window of 0 no byte of the text has left when the peer goes away. The clock stands
    // still, so the nullopt below comes from the loss and not from the time limit.
    auto answer = startPaste(0);
    peer.closeConnection();
    EXPECT_EQ(test::settled(std::move(answer), "the answer"), std::nullopt);
    test::settled(lost.get_future(), "the lost connection");
    // This also needs afterWrites() to run its callback on a connection that is already lost;
    // otherwise the wait would not end.
    flushWrites(*connection);
    EXPECT_TRUE(held.expired());
}

TEST_F(Wire, ConnectionEndsOnBrokenFrames) {
    struct Case {
        const char* name;
        // What the peer sends to break the connection; empty means that it closes the socket. The
        // padding case declares 4 bytes of padding where 2 follow, and the oversized one declares
        // 0x400001 bytes, one more than the 4 MiB the client advertised. That case sends just the
        // frame header, so the client must give up without waiting for a payload.
        WireBytes bytes;
    } cases[] = {
        {"GOAWAY", HTTP2::encode(HTTP2::Kind::goaway, 0, 0, bytes({0, 0, 0, 0, 0, 0, 0, 0}))},
        {"bad WINDOW_UPDATE", HTTP2::encode(HTTP2::Kind::windowUpdate, 0, 0, bytes({0, 0, 1}))},
        {"bad padding", HTTP2::encode(HTTP2::Kind::data, HTTP2::flagPadded, 1, bytes({4, 1, 2}))},
        {"oversized frame", bytes({0x40, 0x00, 0x01, 0, 0, 0, 0, 0, 0})},
        {"end of stream", {}},
    };
    for (const auto& c : cases) {
        test::RawPeer fresh;
        auto client = GRPCConnection::connect(fresh.port(), std::nullopt);
        std::promise<void> lostSignal;
        // Set before the peer sends anything, so the loss cannot happen ahead of the callback.
        client->setOnLost([&] { lostSignal.set_value(); });
        fresh.accept();
        fresh.readOpening();
        std::promise<bool> closed;
        ASSERT_EQ(client->open("/svc/s", {}, [&](bool ok) { closed.set_value(ok); }), 1u);
        if (c.bytes.empty()) {
            fresh.closeConnection();
        } else {
            fresh.send(c.bytes);
        }
        // The stream reports false, for an end that was not a clean END_STREAM, even for a GOAWAY
        // with error code 0.
        EXPECT_FALSE(test::settled(closed.get_future(), "the stream's end")) << c.name;
        test::settled(lostSignal.get_future(), "the lost connection");
        EXPECT_FALSE(client->open("/svc/t", {}, {})) << c.name;
        // Closing has to work on a connection that is already lost, and a second time after that.
        client->close();
        client->close();
    }
}

// Large DATA frames, as the advertised frame size invites: messages that start, end and straddle
// frames arrive whole and in order, however the reads fall.
TEST_F(Wire, LargeFramesCarryWholeMessages) {
    connect();
    std::vector<WireBytes> messages;
    std::promise<bool> closed;
    // The callback fills `messages` without a lock. The test reads it after the stream's end has
    // been signalled, which comes after the last message.
    auto id = connection->open(
        "/svc/big", [&](ReceivedBytes message) { messages.emplace_back(message.begin(), message.end()); },
        [&](bool ok) { closed.set_value(ok); });
    peer.readFrame();
    auto filled = [](std::size_t size, std::uint8_t seed) {
        WireBytes out(size);
        for (std::size_t i = 0; i < size; ++i) {
            out[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 4093);
        }
        return out;
    };
    const std::vector<WireBytes> sent{filled(900'000, 1), filled(3, 2), filled(2'500'000, 3), filled(0, 4),
                                      filled(70'000, 5)};
    // The framed messages end at offsets 900,005, 900,013, 3,400,018, 3,400,023 and 3,470,028. So
    // the cut at 900,007 falls two bytes into the second message's prefix, the one at 900,016
    // three bytes into the third's, and the last frame holds the end of the third message with the
    // whole of the fourth and fifth.
    WireBytes stream;
    for (const auto& message : sent) {
        auto framed = GRPCMessageBuffer::frame(message);
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    // Frame boundaries fall inside messages and inside their prefixes.
    const std::size_t cuts[] = {0, 700'000, 900'007, 900'016, 3'400'000, stream.size()};
    WireBytes wire;
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        // Six cuts make five frames, so i = 4 is the last one and carries END_STREAM.
        bool last = i + 2 == std::size(cuts);
        std::span<const std::uint8_t> part(stream.data() + cuts[i], cuts[i + 1] - cuts[i]);
        HTTP2::encodeInto(wire, HTTP2::Kind::data, last ? HTTP2::flagEndStream : 0, *id, part);
    }
    peer.send(wire);
    EXPECT_TRUE(test::settled(closed.get_future(), "the stream's end"));
    EXPECT_EQ(messages, sent);
}

// A stream forgotten while its large frame arrives drops the rest of that frame; the connection
// reads on and the next call is answered.
TEST_F(Wire, CancelDuringALargeFrameDropsItsBytes) {
    connect();
    std::promise<void> firstArrived;
    std::atomic<int> arrived = 0;
    auto id = connection->open("/svc/big",
                               [&](ReceivedBytes) {
                                   // The promise may be set once, so a later message must only
                                   // raise the count and let the final check report it.
                                   if (++arrived == 1) {
                                       firstArrived.set_value();
                                   }
                               },
                               {});
    peer.readFrame();
    // One frame: a small message, then most of a large one, whose rest comes after the cancel.
    WireBytes payload = GRPCMessageBuffer::frame(test::bytesOf("first"));
    auto large = GRPCMessageBuffer::frame(WireBytes(2'000'000, 0x5A));
    payload.insert(payload.end(), large.begin(), large.end());
    auto frame = HTTP2::encode(HTTP2::Kind::data, 0, *id, payload);
    // The frame header takes 9 bytes and the framed "first" 5 + 5 = 10, so the send stops
    // 1,000,000 bytes into the large message, prefix included. The first message can be delivered
    // while its frame is still incomplete.
    const std::size_t firstPart = 9 + 10 + 1'000'000;
    peer.send(WireBytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(firstPart)));
    test::settled(firstArrived.get_future(), "the first message");
    // The first message has arrived, so the client is in the middle of this frame when its stream
    // is cancelled.
    connection->cancel(*id);
    EXPECT_EQ(peer.readFrame().kind, 0x03);
    // These 1,000,005 bytes still belong to the announced frame. The client has to count them off
    // although the stream is gone, or it would read them as frame headers and lose its place.
    peer.send(WireBytes(frame.begin() + static_cast<std::ptrdiff_t>(firstPart), frame.end()));

    std::promise<std::optional<ReceivedBytes>> answer;
    connection->unary("/svc/next", {}, std::chrono::seconds(5),
                      [&](std::optional<ReceivedBytes> reply) { answer.set_value(std::move(reply)); });
    auto next = peer.readFrame();
    peer.readFrame();
    peer.send(HTTP2::encode(HTTP2::Kind::data, HTTP2::flagEndStream, next.stream,
                            GRPCMessageBuffer::frame(test::bytesOf("second"))));
    EXPECT_EQ(test::settled(answer.get_future(), "the next answer"), test::bytesOf("second"));
    // The large message was never delivered, neither in part nor after the cancel.
    EXPECT_EQ(arrived, 1);
}

TEST_F(Wire, CloseEndsStreamsWithoutOnLost) {
    connect();
    std::vector<bool> ends;
    connection->open("/svc/a", {}, [&](bool ok) { ends.push_back(ok); });
    connection->open("/svc/b", {}, [&](bool ok) { ends.push_back(ok); });
    connection->close();
    // The vector has no lock and is read as soon as close() returns, so both callbacks must have
    // run by then, each once.
    EXPECT_EQ(ends, (std::vector<bool>{false, false}));
    connection->close();
    EXPECT_FALSE(connection->open("/svc/c", {}, {}));
    // Closing from this side is not a loss. The wait of zero just looks whether the promise has
    // been set.
    EXPECT_EQ(lost.get_future().wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    std::promise<std::optional<ReceivedBytes>> answer;
    // A call on a closed connection still gets its callback, with nullopt, so a caller that waits
    // for the answer is not left hanging.
    connection->unary("/svc/d", {}, std::chrono::seconds(1), [&](auto reply) { answer.set_value(reply); });
    EXPECT_EQ(test::settled(answer.get_future(), "the unary answer"), std::nullopt);
}

TEST(GRPCConnection, RefusesBadPortsWithoutLeakingDescriptors) {
    EXPECT_THROW(GRPCConnection::connect(0, std::nullopt), GRPCConnection::Failed);
    // One past the largest port; cut down to 16 bits it would become 0.
    EXPECT_THROW(GRPCConnection::connect(65536, std::nullopt), GRPCConnection::Failed);
    int closedPort;
    {
        // The peer lives just long enough to be given a port. After the block nothing listens on
        // it, so connecting fails after a socket has been opened, the case in which a descriptor
        // could be left behind.
        test::RawPeer gone;
        closedPort = gone.port();
    }
    // Counted after the peer's own sockets are gone, so that they do not hide a difference.
    const auto before = testing::openDescriptors("socket:");
    EXPECT_THROW(GRPCConnection::connect(closedPort, std::nullopt), GRPCConnection::Failed);
    EXPECT_EQ(testing::openDescriptors("socket:"), before);
}

// 2^29 received DATA bytes hand exactly one step back, for the stream and the connection.
TEST_F(Wire, ReturnsReceiveWindowInSteps) {
    connect();
    // Every DATA frame carries four whole 4 KiB messages: small buffers that are reused keep
    // half a gigabyte cheap to read.
    constexpr std::size_t messagesPerFrame = 4;
    constexpr std::size_t frameBytes = 16384;
    constexpr std::size_t framesPerBlock = 64;
    // A block is 64 * 16384 = 2^20 bytes of DATA payload, so 2^29 bytes take 512 blocks, and those
    // hold 512 * 64 * 4 = 131,072 messages. The frame headers are left out because flow control
    // counts payload alone.
    const std::size_t blocks = (std::size_t{1} << 29) / (frameBytes * framesPerBlock);
    const std::size_t expectedMessages = blocks * framesPerBlock * messagesPerFrame;
    std::atomic<std::size_t> messages = 0;
    std::promise<void> allArrived;
    auto id = connection->open("/svc/big",
                               [&](ReceivedBytes message) {
                                   if (message.size() != frameBytes / messagesPerFrame - 5) {
                                       // Records the failure and goes on counting, so a wrong size
                                       // does not also leave the wait for the last message
                                       // hanging.
                                       ADD_FAILURE() << message.size();
                                   }
                                   if (++messages == expectedMessages) {
                                       allArrived.set_value();
                                   }
                               },
                               {});
    peer.readFrame();
    WireBytes payload;
    for (std::size_t i = 0; i < messagesPerFrame; ++i) {
        auto message = GRPCMessageBuffer::frame(WireBytes(frameBytes / messagesPerFrame - 5, 0xAB));
        payload.insert(payload.end(), message.begin(), message.end());
    }
    WireBytes block;
    // Encoded once and sent again for each block, since its frames are alike.
    for (std::size_t i = 0; i < framesPerBlock; ++i) {
        HTTP2::encodeInto(block, HTTP2::Kind::data, 0, *id, payload);
    }
    for (std::size_t i = 0; i < blocks; ++i) {
        // The peer sends all of it without reading an update. That stays within both windows,
        // which start at 2^30, twice what is sent.
        peer.send(block);
    }
    // The connection's update is expected ahead of the stream's. Both hand back 0x20000000 = 2^29
    // bytes.
    auto connectionUpdate = peer.readFrame();
    auto streamUpdate = peer.readFrame();
    EXPECT_EQ(connectionUpdate, (HTTP2Frame{0x08, 0, 0, bytes({0x20, 0, 0, 0})}));
    EXPECT_EQ(streamUpdate, (HTTP2Frame{0x08, 0, *id, bytes({0x20, 0, 0, 0})}));
    flushWrites(*connection);
    // A client that returned credit in smaller steps would have sent more updates, and they would
    // be waiting here.
    EXPECT_FALSE(peer.hasPendingBytes());
    test::settled(allArrived.get_future(), "every message");
}

} // namespace
} // namespace obrisk
