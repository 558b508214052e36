// The agent as a real process: a Java VM runs the library's entry, the test is the app.

#include "AndroidPhone/AgentHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/socket.h>
#include <thread>

using namespace obrisk::testing;
namespace W = obrisk::AgentWire;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

Bytes u16(std::uint16_t v) {
    Bytes b;
    W::putU16(b, v);
    return b;
}
Bytes u32(std::uint32_t v) {
    Bytes b;
    W::putU32(b, v);
    return b;
}
Bytes touchBody(std::uint8_t action, std::uint8_t pointer, std::uint16_t x) {
    Bytes b{action, pointer};
    W::putU16(b, x);
    W::putU16(b, 100);
    W::putU16(b, 0xFFFF);
    return b;
}
Bytes keyFrame(std::uint32_t keycode) {
    return W::key(W::KeyAction::down, keycode, 0);
}
std::string text(const Reply& r) {
    return std::string(r.body.begin(), r.body.end());
}
std::string errorText(const Reply& r) {
    return std::string(r.body.begin() + 2, r.body.end());
}
std::uint16_t errorKind(const Reply& r) {
    return W::getU16(r.body.data());
}

Bytes bodyOf(const Bytes& frame) {
    return Bytes(frame.begin() + 3, frame.end());
}

std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

// The session ends with `message`: an error reply of kind 1 with that text, then its line and exit 1.
void expectSessionFailure(AgentProcess& agent, AgentLink& link, const std::string& message) {
    auto failure = link.replyOf(static_cast<std::uint8_t>(W::Reply::error));
    ASSERT_TRUE(failure);
    EXPECT_EQ(errorKind(*failure), 1);
    EXPECT_EQ(errorText(*failure), message);
    EXPECT_THAT(agent.linesToSessionEnd(),
                ElementsAre("obrisk-agent error runtime " + message, "obrisk-test exit 1"));
}

} // namespace

// Every malformed frame from the app ends the session: the failure line on standard output, an
// error reply of kind 1 with the same text, exit code 1. Failures before the sockets exist print
// the line without a ready line.
TEST(AndroidAgentProcess, InvalidFramesAndSetupFailuresEndTheSessionWithTheirLine) {
    struct Case {
        Bytes bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{1, 0x01, 0x10}, "control payload exceeds 4096 bytes"},
        {frame(1, Bytes(7, 0)), "invalid control payload length"},
        {frame(3, Bytes(8, 0)), "invalid control payload length"},
        {frame(10, Bytes{0}), "invalid control payload length"},
        {frame(1, touchBody(4, 0, 0)), "invalid touch action"},
        {frame(3, Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0}), "invalid key action"},
        {frame(5, u16(45)), "invalid rotation"},
        {frame(6, u32(0)), "maximum size must be positive"},
        {frame(11, u32(249'999)), "bitrate out of range"},
        {frame(11, u32(50'000'001)), "bitrate out of range"},
        {frame(4, Bytes{'a', 0xC0, 0xAF}), "invalid control UTF-8"},
    };
    std::vector<std::string> sessions;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        sessions.push_back(uniqueSid("bad") + ":1920:30");
    }
    // The longest session id that fits: its control name has exactly 107 bytes.
    sessions[0] = sessions[0].substr(0, sessions[0].find(':'));
    sessions[0].resize(92, 'x');
    sessions[0] += ":1920:30";
    std::string longSid = uniqueSid("long"); // padded so the control name would have 108 bytes
    longSid.resize(93, 'x');
    sessions.push_back(longSid + ":1920:30");
    sessions.push_back(uniqueSid("geo") + ":1920:30:1,2400,0");
    AgentProcess agent(sessions);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].message);
        ASSERT_EQ(agent.line(), "obrisk-agent ready 2");
        const std::string sid = sessions[i].substr(0, sessions[i].find(':'));
        AgentLink link(sid);
        link.send(cases[i].bytes);
        expectSessionFailure(agent, link, cases[i].message);
    }
    EXPECT_THAT(agent.linesToSessionEnd(),
                ElementsAre("obrisk-agent error runtime socket name too long", "obrisk-test exit 1"));
    EXPECT_THAT(agent.linesToSessionEnd(),
                ElementsAre("obrisk-agent error runtime invalid display geometry", "obrisk-test exit 1"));
    EXPECT_EQ(agent.wait(), 0);
}

// What a device encoder hands out is checked before it goes on the wire: each misbehaviour of the
// stand-in encoder ends its session with its own line and an error reply of kind 1.
TEST(AndroidAgentProcess, EncoderMisbehaviourEndsTheSessionWithItsLine) {
    struct Case {
        const char* fault;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"annex-b", "encoder did not produce Annex B"},
        {"end-of-stream", "unexpected encoder end-of-stream"},
        {"output-range", "invalid encoder output range"},
        {"codec-config", "invalid codec config buffer"},
        {"format-dimensions", "invalid output format dimensions"},
    };
    std::vector<std::string> sessions;
    std::string faults = "OBRISK_AGENT_ENCODER_FAULTS=";
    for (const auto& c : cases) {
        sessions.push_back(uniqueSid("enc") + ":1920:30");
        faults += std::string(c.fault) + ",";
    }
    AgentProcess agent(sessions, {}, {faults});

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].fault);
        ASSERT_EQ(agent.line(), "obrisk-agent ready 2");
        AgentLink link(sessions[i].substr(0, sessions[i].find(':')));
        expectSessionFailure(agent, link, cases[i].message);
    }
    EXPECT_EQ(agent.wait(), 0);
}

// Pings, settings, injections and their replies, clipboard polls, and a clean shutdown.
TEST(AndroidAgentProcess, ControlRepliesInjectionAndClipboard) {
    const std::string sid = uniqueSid("ctl");
    AgentProcess agent({sid + ":1920:30"});
    ASSERT_EQ(agent.line(), "obrisk-agent ready 2");
    AgentLink link(sid);

    // The first clipboard poll reports the clipboard found at start, even when empty.
    auto first = link.reply();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, 129);
    EXPECT_TRUE(first->body.empty());

    // Unknown types are read and skipped; the ping after them is answered with its stamp.
    link.send(frame(12, Bytes(100, 7)));
    link.send(frame(8, Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    auto pong = link.replyOf(128);
    ASSERT_TRUE(pong);
    ASSERT_EQ(pong->body.size(), 16u);
    EXPECT_EQ(Bytes(pong->body.begin(), pong->body.begin() + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_GT(W::getU64(pong->body.data() + 8), 0u);

    // A maximum size of 1 is refused without ending the session; bitrate bounds are accepted.
    link.send(W::maxSize(1));
    auto refused = link.replyOf(130);
    ASSERT_TRUE(refused);
    EXPECT_EQ(errorKind(*refused), 4);
    EXPECT_EQ(errorText(*refused), "H.264 surface encoding requires a maximum size of at least 2");
    link.send(W::bitrate(250'000));
    link.send(W::bitrate(50'000'000));

    // Only touches get a touch-done reply; a failed injection is reported and the next one runs.
    // The failing key marks where the replies of the injections before it end.
    link.send(frame(1, touchBody(0, 0, 10)));
    link.send(W::scroll(0.5, 0.5, 1, -1));
    link.send(keyFrame(66));
    link.send(frame(1, touchBody(1, 0, 10)));
    link.send(keyFrame(9998));
    int touchesDone = 0;
    std::optional<Reply> marker;
    while (auto r = link.reply()) {
        if (r->type == 131) {
            ++touchesDone;
        }
        if (r->type == 130) {
            marker = r;
            break;
        }
    }
    ASSERT_TRUE(marker);
    EXPECT_EQ(touchesDone, 2);
    EXPECT_EQ(errorKind(*marker), 2);
    EXPECT_EQ(errorText(*marker), "hidden_api: java.lang.IllegalStateException: injection refused");

    link.send(keyFrame(9999));
    auto unsupported = link.replyOf(130);
    ASSERT_TRUE(unsupported);
    EXPECT_EQ(errorText(*unsupported),
              "hidden_api: java.lang.UnsupportedOperationException: no key injector");
    link.send(frame(1, touchBody(3, 0, 0)));
    EXPECT_TRUE(link.replyOf(131));
    // A refused touch is reported, then answered as done with (the app counts touches by those).
    link.send(frame(1, touchBody(0, 9, 0)));
    auto refusedTouch = link.replyOf(130);
    ASSERT_TRUE(refusedTouch);
    EXPECT_EQ(errorText(*refusedTouch), "hidden_api: java.lang.IllegalStateException: touch refused");
    EXPECT_TRUE(link.replyOf(131));

    // The clipboard comes back once when it changes, then stays quiet.
    link.send(frame(9, Bytes{'h', 'i'}));
    auto clip = link.replyOf(129);
    ASSERT_TRUE(clip);
    EXPECT_EQ(text(*clip), "hi");
    std::vector<std::uint8_t> laterTypes;
    while (auto r = link.reply(700ms)) {
        laterTypes.push_back(r->type);
    }
    EXPECT_THAT(laterTypes, ElementsAre());

    // A failing clipboard read is reported once and not retried for seconds.
    link.send(W::text("#clip-null"));
    auto clipError = link.replyOf(130);
    ASSERT_TRUE(clipError);
    EXPECT_EQ(errorKind(*clipError), 3);
    EXPECT_EQ(errorText(*clipError), "hidden_api: clipboard returned null");
    int moreClipErrors = 0;
    while (auto r = link.reply(800ms)) {
        moreClipErrors += r->type == 130;
    }
    EXPECT_EQ(moreClipErrors, 0);

    link.send(W::shutdown());
    EXPECT_THAT(agent.linesToSessionEnd(), ElementsAre("obrisk-test exit 0"));
    EXPECT_EQ(agent.wait(), 0);

    // Injections reached the bridge unchanged and in order; close ran from both ends.
    std::vector<std::string> handled, closes;
    for (auto& l : agent.log()) {
        if (l.rfind("handle ", 0) == 0) {
            handled.push_back(l);
        }
        if (l == "close") {
            closes.push_back(l);
        }
    }
    EXPECT_THAT(handled,
                ElementsAre("handle 1 " + hex(touchBody(0, 0, 10)),
                            "handle 2 " + hex(bodyOf(W::scroll(0.5, 0.5, 1, -1))),
                            "handle 3 004200000000000000", "handle 1 " + hex(touchBody(1, 0, 10)),
                            "handle 3 000e27000000000000", "handle 3 000f27000000000000",
                            "handle 1 " + hex(touchBody(3, 0, 0)), "handle 1 " + hex(touchBody(0, 9, 0)),
                            "handle 9 6869",
                            "handle 4 " + hex(Bytes{'#', 'c', 'l', 'i', 'p', '-', 'n', 'u', 'l', 'l'})));
    EXPECT_EQ(closes.size(), 2u);
}

// Ends without a failure: the app closing either socket. A failing final close is exit code 3;
// a failed Java call in a worker fails the session with the mapped exception.
TEST(AndroidAgentProcess, SessionEndsByEitherSocketAndReportsFailures) {
    const std::string video = uniqueSid("vid"), control = uniqueSid("ctl"), cleanup = uniqueSid("cln"),
                      display = uniqueSid("dsp");
    AgentProcess agent(
        {video + ":1920:30", control + ":1920:30", cleanup + ":1920:30", display + ":1920:30"});

    ASSERT_EQ(agent.line(), "obrisk-agent ready 2");
    {
        AgentLink link(video);
        ASSERT_TRUE(link.hello());
        link.closeVideo();
        // Quietly, unless a frame write hit the closed socket before the watch loop noticed.
        const auto lines = agent.linesToSessionEnd();
        if (lines.size() == 2) {
            EXPECT_THAT(lines, ElementsAre(HasSubstr("Broken pipe (os error 32)"), "obrisk-test exit 1"));
        } else {
            EXPECT_THAT(lines, ElementsAre("obrisk-test exit 0"));
        }
    }
    ASSERT_EQ(agent.line(), "obrisk-agent ready 2");
    {
        AgentLink link(control);
        ASSERT_TRUE(link.hello());
        ASSERT_TRUE(link.replyOf(129)); // closing over unread data would be a reset, not an end of stream
        link.closeControl();
        EXPECT_THAT(agent.linesToSessionEnd(), ElementsAre("obrisk-test exit 0"));
        // Each name took its one connection; the listeners are gone.
        EXPECT_EQ(connectAbstract("obrisk_" + control + "_video"), -1);
    }
    ASSERT_EQ(agent.line(), "obrisk-agent ready 2");
    {
        AgentLink link(cleanup);
        link.send(W::text("#fail-close"));
        link.send(frame(1, touchBody(0, 0, 0)));
        ASSERT_TRUE(link.replyOf(131)); // everything before it was injected
        link.send(W::shutdown());
        EXPECT_THAT(
            agent.linesToSessionEnd(),
            // one line on standard output, whatever line breaks the message holds
            ElementsAre(
                "obrisk-agent error cleanup hidden_api: java.lang.IllegalStateException: restore failed "
                "after the session",
                "obrisk-test exit 3"));
    }
    ASSERT_EQ(agent.line(), "obrisk-agent ready 2");
    {
        // The display answers with two elements: the video thread's next check fails on reading it.
        AgentLink link(display);
        link.send(W::text("#short-display"));
        auto failure = link.replyOf(130);
        ASSERT_TRUE(failure);
        EXPECT_EQ(errorKind(*failure), 1);
        EXPECT_THAT(errorText(*failure),
                    ::testing::StartsWith("hidden_api: java.lang.ArrayIndexOutOfBoundsException"));
        const auto lines = agent.linesToSessionEnd();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "obrisk-agent error runtime " + errorText(*failure));
        EXPECT_EQ(lines[1], "obrisk-test exit 1");
    }
    EXPECT_EQ(agent.wait(), 0);
}

// While the phone injects slowly, moves of one finger merge and the queue stops at its admission
// limit: the agent stops reading, the app's writes stall, and nothing else is lost.
// Fills the control stream until the agent stops reading; returns how many scrolls went out.
// A stall counts only once `minimum` went out: a busy machine may drain the stream slowly.
int floodScrolls(AgentLink& link, int total, Bytes& pending, int minimum) {
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    int small = 4096;
    setsockopt(link.control(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    int sent = 0;
    auto stalledSince = std::chrono::steady_clock::now();
    while (sent < total) {
        if (pending.empty()) {
            pending = W::scroll(0, 0, static_cast<std::int16_t>(sent), 0);
        }
        const ssize_t n = ::send(link.control(), pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            pending.erase(pending.begin(), pending.begin() + n);
            if (pending.empty()) {
                ++sent;
            }
            stalledSince = std::chrono::steady_clock::now();
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if ((sent >= minimum && now - stalledSince > 1s) || now > giveUp) {
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    return sent;
}

// The clipboard read waits for the phone, so it never comes between a finger's down and its up:
// there it would hold the up back, and a phone under load would time the tap as a long press.
TEST(AndroidAgentProcess, AClipboardReadNeverHoldsBackATouchInProgress) {
    const std::string sid = uniqueSid("held");
    AgentProcess agent({sid + ":1920:30"});
    ASSERT_EQ(agent.line(), "obrisk-agent ready 2");
    AgentLink link(sid);
    ASSERT_TRUE(agent.waitForLog(1)); // capture
    const std::string release = agent.folder() + "/release";
    link.send(frame(1, touchBody(0, 0, 1)));
    link.send(W::text("#clip-block " + release));
    ASSERT_TRUE(agent.waitForLog(3));
    std::this_thread::sleep_for(700ms); // the time of a few clipboard polls, with the finger down
    link.send(frame(1, touchBody(1, 0, 1)));
    const bool upInjected = agent.waitForLogLine("handle 1 " + hex(touchBody(1, 0, 1)), 0, 5s);
    std::ofstream(release).put('x');
    EXPECT_TRUE(upInjected) << "the up waited for a clipboard read";
    const auto log = agent.log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[3], "handle 1 " + hex(touchBody(1, 0, 1)));
    // With the finger up the clipboard is read again.
    EXPECT_TRUE(agent.waitForLogLine("clipboard held", 0, 5s));
    link.send(W::shutdown());
    EXPECT_THAT(agent.linesToSessionEnd(), ElementsAre("obrisk-test exit 0"));
}

TEST(AndroidAgentProcess, InputBackPressureAndMoveMerging) {
    const std::string sid = uniqueSid("bp"), stopped = uniqueSid("bps");
    AgentProcess agent({sid + ":1920:30", stopped + ":1920:30"});
    ASSERT_EQ(agent.line(), "obrisk-agent ready 2");
    AgentLink link(sid);
    const std::string release = agent.folder() + "/release";
    link.send(W::text("#block " + release));
    ASSERT_TRUE(agent.waitForLog(2)); // capture, then the blocking injection

    const std::vector<Bytes> touches = {touchBody(0, 0, 1), touchBody(2, 0, 2), touchBody(2, 0, 3),
                                        touchBody(2, 0, 4), touchBody(2, 1, 5), touchBody(2, 0, 6),
                                        touchBody(1, 0, 7)};
    for (auto& t : touches) {
        link.send(frame(1, t));
    }

    // Flood with scrolls that cannot merge, without blocking; see where the stream stops.
    const int total = 3000;
    Bytes pending;
    const int admitted = 1024 - static_cast<int>(touches.size());
    int sent = floodScrolls(link, total, pending, admitted);
    EXPECT_LT(sent, total) << "the agent kept reading while its queue was full";
    EXPECT_GE(sent, admitted) << "the stream stalled before the queue filled";

    std::ofstream(release).put('x');
    for (; sent < total; ++sent) {
        if (!pending.empty()) {
            link.send(pending);
            pending.clear();
            continue;
        }
        link.send(W::scroll(0, 0, static_cast<std::int16_t>(sent), 0));
    }
    // capture + block + 5 touches after merging + every scroll
    ASSERT_TRUE(agent.waitForLog(2 + 5 + total, 30s));
    // Every touch sent is answered as done, the moves merged away too: the app waits for as many
    // as it sent before it sends input another way.
    std::size_t touchesDone = 0;
    while (touchesDone < touches.size()) {
        auto done = link.replyOf(static_cast<std::uint8_t>(W::Reply::touchDone), 5s);
        if (!done) {
            break;
        }
        ++touchesDone;
    }
    EXPECT_EQ(touchesDone, touches.size());
    EXPECT_FALSE(link.replyOf(static_cast<std::uint8_t>(W::Reply::touchDone), 300ms)) << "one reply each";
    link.send(W::shutdown());
    EXPECT_THAT(agent.linesToSessionEnd(), ElementsAre("obrisk-test exit 0"));

    const auto log = agent.log();
    std::vector<std::string> touchLines, scrollLines;
    for (auto& l : log) {
        if (l.rfind("handle 1 ", 0) == 0) {
            touchLines.push_back(l.substr(9));
        }
        if (l.rfind("handle 2 ", 0) == 0) {
            scrollLines.push_back(l.substr(9));
        }
    }
    EXPECT_THAT(touchLines,
                ElementsAre(hex(touchBody(0, 0, 1)), hex(touchBody(2, 0, 4)), hex(touchBody(2, 1, 5)),
                            hex(touchBody(2, 0, 6)), hex(touchBody(1, 0, 7))));
    ASSERT_EQ(scrollLines.size(), static_cast<std::size_t>(total));
    for (int i = 0; i < total; i += 499) {
        EXPECT_EQ(scrollLines[static_cast<std::size_t>(i)],
                  hex(bodyOf(W::scroll(0, 0, static_cast<std::int16_t>(i), 0))));
    }

    // The app leaves while the queue is full and an injection hangs: the stop waits for that
    // injection, the control thread gives up its wait for room, and the queue is discarded rather
    // than drained. (The video thread may see the closed socket before the watch loop does and
    // record a failure.)
    ASSERT_EQ(agent.line(), "obrisk-agent ready 2");
    const std::size_t before = agent.log().size();
    const std::string release2 = agent.folder() + "/release2";
    AgentLink second(stopped);
    second.send(W::text("#block " + release2));
    ASSERT_TRUE(agent.waitForLog(before + 2));
    Bytes rest;
    const int queued = floodScrolls(second, total, rest, 1000);
    EXPECT_LT(queued, total);
    second.closeVideo();
    // The video thread records the capture's release once it meets the closed socket, and asks
    // for the stop right after; the watch loop may have asked first. Only then is the injection
    // let go.
    ASSERT_TRUE(agent.waitForLogLine("releaseCapture", before)) << "the agent did not notice the app leave";
    std::ofstream(release2).put('x');
    const auto ending = agent.linesToSessionEnd();
    ASSERT_FALSE(ending.empty());
    EXPECT_THAT(ending.back(), ::testing::AnyOf("obrisk-test exit 0", "obrisk-test exit 1"));
    const auto after = agent.log();
    int injectedAfterStop = 0;
    for (auto it = after.begin() + static_cast<std::ptrdiff_t>(before) + 2; it != after.end(); ++it) {
        injectedAfterStop += it->rfind("handle ", 0) == 0;
    }
    EXPECT_LT(injectedAfterStop, queued / 2);
    EXPECT_THAT(std::vector<std::string>(after.end() - 2, after.end()), ElementsAre("close", "close"));
    std::remove(release2.c_str());
}
