// Touches into an emulator: on the stand-in emulator's gRPC input stream, or through a recording
// UI helper when there is no stream; the person's view input as the messages it sends.
#include "Devices/Android/Emulator/EmulatorFingers.h"
#include "EmulatorGRPC/EmulatorInput.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace obrisk {
namespace {

using namespace std::chrono_literals;

// Stands in for the UI helper and keeps posts and calls in separate lists, so a test can tell a
// request that is merely sent from one that is waited for with a limit. Requests compare by
// operation and body, which lets whole lists be matched at once.
struct RecordingHelper : TouchHelper {
    struct Request {
        std::uint8_t operation;
        AgentWire::Bytes body;
        bool operator==(const Request&) const = default;
    };
    std::vector<Request> posted;
    std::vector<std::pair<Request, std::chrono::nanoseconds>> called;
    bool fails = false;

    void post(std::uint8_t operation, AgentWire::Bytes body) override {
        posted.push_back({operation, std::move(body)});
    }
    void call(std::uint8_t operation, AgentWire::Bytes body, std::chrono::nanoseconds limit) override {
        // Recorded before the failure is thrown, so a call that fails still shows up in the list.
        called.push_back({{operation, std::move(body)}, limit});
        if (fails) {
            throw std::runtime_error("The device helper didn't answer in time.");
        }
    }
};

std::string touchLine(double x, double y, int id, int pressure) {
    auto point = EmulatorInput::panelPoint(x, y, 0, {1080, 2400});
    return "touch " + std::to_string(point.first) + " " + std::to_string(point.second) + " " +
           std::to_string(id) + " " + std::to_string(pressure) + " 8";
}

// Keeps the order of the log and leaves out lines about other things, such as the closing of the
// input stream.
std::vector<std::string> touchLines(test::ServerProcess& server) {
    std::vector<std::string> result;
    for (auto& line : server.lines()) {
        if (line.starts_with("touch ")) {
            result.push_back(line);
        }
    }
    return result;
}

TEST(EmulatorFingers, FingersOnTheInputStream) {
    test::ServerProcess server;
    auto connection = GRPCConnection::connect(server.port(), std::nullopt);
    auto stream = connection->open(
        EmulatorMessages::streamInputEvent, [](ReceivedBytes) {}, [](bool) {});
    ASSERT_TRUE(stream);
    auto helper = std::make_shared<RecordingHelper>();
    EmulatorFingers fingers(connection, helper, {1080, 2400}, [] { return 0; });
    fingers.setStream(stream);
    int after = 0;
    // Only this first dispatch is given a callback, so the count of one checked below means that
    // it ran exactly once.
    fingers.dispatch(TouchAction::down, 0, 0.5, 0.5, [&] { ++after; });
    fingers.dispatch(TouchAction::up, 0, 0.5, 0.5);
    EXPECT_TRUE(fingers.held().empty());
    fingers.dispatch(TouchAction::down, 0, 0.25, 0.25);
    fingers.dispatch(TouchAction::down, 1, 0.75, 0.75);
    // Moves the second finger from 0.75 to 0.8, so the cancel that follows has to lift it at 0.8,
    // where it last was, and not where it went down.
    fingers.dispatch(TouchAction::move, 1, 0.75, 0.8);
    fingers.cancelAll();
    fingers.cancelAll(); // nothing held: nothing sent
    fingers.dispatch(TouchAction::up, 4, 0.1, 0.1); // never held: still sent
    fingers.flush();
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(helper->posted.empty());
    connection->send({}, *stream, true);
    ASSERT_TRUE(server.waitForLine("input closed"));
    // The identifier on the stream is the finger's number plus one: fingers 0 and 1 appear as 1
    // and 2, and the finger 4 that was never held as 5. A lift is a touch with pressure 0.
    EXPECT_EQ(touchLines(server), (std::vector<std::string>{
                                      touchLine(0.5, 0.5, 1, 1024),
                                      touchLine(0.5, 0.5, 1, 0),
                                      touchLine(0.25, 0.25, 1, 1024),
                                      touchLine(0.75, 0.75, 2, 1024),
                                      touchLine(0.75, 0.8, 2, 1024),
                                      touchLine(0.25, 0.25, 1, 0), // one event lifts both
                                      touchLine(0.75, 0.8, 2, 0),
                                      touchLine(0.1, 0.1, 5, 0),
                                  }));
    connection->close();
}

TEST(EmulatorFingers, WithoutAStreamTheHelperTakesTheTouches) {
    auto helper = std::make_shared<RecordingHelper>();
    EmulatorFingers fingers(nullptr, helper, {1080, 2400}, [] { return 1; });
    // The null connection and the lack of a stream send the touch to the helper. The 1.5 lies
    // below the picture on purpose, and the held point must equal what panelPoint makes of the
    // same values with one quarter turn.
    fingers.dispatch(TouchAction::down, 2, 0.5, 1.5);
    EXPECT_EQ(fingers.held().at(2), EmulatorInput::panelPoint(0.5, 1.5, 1, {1080, 2400}));
    fingers.cancelAll();
    // The first cancel has already let go of the finger, so this one posts nothing and the list
    // below holds a single lift.
    fingers.cancelAll();
    using Request = RecordingHelper::Request;
    EXPECT_EQ(helper->posted, (std::vector<Request>{
                                  {1, {0x00, 0x02, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}},
                                  {1, {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}},
                              }));
    fingers.flush();
    // Touches are posted without waiting; flush is the one request made as a call, with an empty
    // body and a limit of 10 s.
    ASSERT_EQ(helper->called.size(), 1u);
    EXPECT_EQ(helper->called[0].first, (Request{37, {}}));
    EXPECT_EQ(helper->called[0].second, 10s);
    helper->fails = true;
    // A helper that does not answer makes flush throw, so the caller learns that the touches may
    // not have arrived.
    EXPECT_THROW(fingers.flush(), std::runtime_error);
}

TEST(EmulatorViewInput, WhatThePersonsInputSends) {
    std::vector<WireBytes> sent;
    auto helper = std::make_shared<RecordingHelper>();
    std::vector<bool> person;
    EmulatorViewInput view;
    view.panel = {1080, 2400};
    view.touches = [&](WireBytes message) { sent.push_back(std::move(message)); };
    view.helper = helper;
    view.onPerson = [&](bool touching) { person.push_back(touching); };

    view.touch(TouchAction::down, 0.5, 0.5);
    view.touch(TouchAction::move, 0.6, 0.5);
    view.touch(TouchAction::up, 0.9, 0.9); // lifted where it last was
    auto at = [&](double x, double y) { return EmulatorInput::panelPoint(x, y, 0, {1080, 2400}); };
    auto p = at(0.5, 0.5), q = at(0.6, 0.5);
    EXPECT_EQ(sent, (std::vector<WireBytes>{EmulatorMessages::touch(p.first, p.second, 1024),
                                            EmulatorMessages::touch(q.first, q.second, 1024),
                                            EmulatorMessages::touch(q.first, q.second, 0)}));
    // The callback runs for each event, not only when the state changes: the move reports true a
    // second time, and the lift reports false.
    EXPECT_EQ(person, (std::vector<bool>{true, true, false}));

    sent.clear();
    view.pinch(TouchAction::down, {0.2, 0.2}, {0.8, 0.8});
    // As with a single touch, the points given for the lift are ignored and both fingers go up
    // where they went down. One message carries both fingers, so they land and leave together.
    view.pinch(TouchAction::up, {0.4, 0.4}, {0.6, 0.6});
    auto a = at(0.2, 0.2), b = at(0.8, 0.8);
    EXPECT_EQ(sent,
              (std::vector<WireBytes>{
                  EmulatorMessages::touches({{0, a.first, a.second, 1024}, {3, b.first, b.second, 1024}}),
                  EmulatorMessages::touches({{0, a.first, a.second, 0}, {3, b.first, b.second, 0}})}));
    EXPECT_EQ(view.last(), a);

    // One step becomes 120 units (0x78). So 0.01 gives 1.2 and is sent as 1, 0.001 gives 0.12 and
    // is not sent, and -400 would be -48000, which is held at the 16-bit minimum of -32768. Four
    // calls therefore lead to two posts.
    view.wheel(0.5, 0.5, 0, 1);
    view.wheel(0.5, 0.5, 0.01, -400);
    view.wheel(0.5, 0.5, 0.001, 0); // less than a unit
    view.wheel(1.2, 0.5, 0, 1); // off the picture
    using Request = RecordingHelper::Request;
    EXPECT_EQ(helper->posted, (std::vector<Request>{
                                  {2, {0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x78, 0x00}},
                                  {2, {0x00, 0x80, 0x00, 0x80, 0x01, 0x00, 0x00, 0x80}},
                              }));

    helper->posted.clear();
    sent.clear();
    // The message callback is still set, so this shows that the flag alone moves the touches over
    // to the helper.
    view.touchesRefused = true;
    // A touch off the picture is held to its edge and still sent, so x 1.2 becomes the right edge
    // and y -0.1 the top. The wheel event off the picture above was dropped instead.
    view.touch(TouchAction::down, 1.2, -0.1);
    // No pinch is down at this point, so the points given here are used. The helper takes one
    // finger per request, which turns the pinch into two posts.
    view.pinch(TouchAction::up, {0.0, 0.0}, {1.0, 1.0});
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(helper->posted,
              (std::vector<Request>{
                  {1, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF}},
                  {1, {0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, // the second finger first
                  {1, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}},
              }));

    for (auto [usage, code] : {std::pair{0x28u, 66}, std::pair{0x29u, 111}, std::pair{0x2Au, 67},
                               std::pair{0x2Bu, 61}, std::pair{0x4Cu, 112}, std::pair{0x4Fu, 22},
                               std::pair{0x50u, 21}, std::pair{0x51u, 20}, std::pair{0x52u, 19}}) {
        EXPECT_EQ(EmulatorViewInput::keycode(usage), code) << usage;
    }
    // A usage without an entry gives an empty result rather than some default key, so callers have
    // to check before they send anything.
    EXPECT_EQ(EmulatorViewInput::keycode(0x04), std::nullopt);
}

} // namespace
} // namespace obrisk
