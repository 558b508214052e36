#include "App/Studio/TouchTrack.h"

#include "Runtime/JSONCoding.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using Phase = TouchEvent::Phase;

TouchEvent event(double time, Phase phase, double x = 0.5, double y = 0.5, std::int64_t finger = 0) {
    return {time, finger, phase, {x, y}};
}

TEST(TouchTrack, NothingShowsBeforeTheFirstTouchOrOnAnEmptyTrack) {
    EXPECT_TRUE(TouchTrack{}.fingers(1, 0.28).empty());
    TouchTrack track{{event(1, Phase::down)}};
    EXPECT_TRUE(track.fingers(0.5, 0.28).empty());
}

TEST(TouchTrack, APressGrowsInAndALiftedFingerSwellsAndFadesOverTheLinger) {
    TouchTrack track{
        {event(1, Phase::down), event(1.1, Phase::move, 0.6, 0.7), event(2, Phase::up, 0.7, 0.8)}};
    auto atDown = track.fingers(1, 0.28);
    ASSERT_EQ(atDown.size(), 1u);
    EXPECT_EQ(atDown[0].opacity, 0);
    EXPECT_DOUBLE_EQ(atDown[0].scale, 0.72);

    auto shown = track.fingers(1.25, 0.28);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_GT(shown[0].opacity, 0.98);
    EXPECT_GT(shown[0].scale, 0.99);
    EXPECT_EQ(shown[0].point, (UnitPoint{0.6, 0.7}));

    auto fading = track.fingers(2.2, 0.28);
    ASSERT_EQ(fading.size(), 1u);
    EXPECT_EQ(fading[0].point, (UnitPoint{0.7, 0.8}));
    EXPECT_GT(fading[0].scale, 1.2);
    EXPECT_LT(fading[0].opacity, 0.2);
    // Visible until exactly the linger has passed (times chosen to be exact in binary).
    EXPECT_EQ(track.fingers(2.2499, 0.25).size(), 1u);
    EXPECT_TRUE(track.fingers(2.25, 0.25).empty());
    // Without a linger a lifted finger is gone at once.
    EXPECT_TRUE(track.fingers(2, 0).empty());
}

TEST(TouchTrack, StrayMovesAndLiftsShowNothing) {
    TouchTrack track{{event(0, Phase::move), event(0.1, Phase::up), event(0.2, Phase::move, 0.1, 0.1, 3)}};
    EXPECT_TRUE(track.fingers(0.2, 0.28).empty());
}

TEST(TouchTrack, ASecondPressShowsTheFadingContactFirst) {
    TouchTrack track{{event(0, Phase::down, 0.1, 0.1), event(0.5, Phase::up, 0.1, 0.1),
                      event(0.6, Phase::down, 0.9, 0.9)}};
    auto shown = track.fingers(0.65, 0.28);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].point, (UnitPoint{0.1, 0.1}));
    EXPECT_EQ(shown[1].point, (UnitPoint{0.9, 0.9}));

    // Pressed twice without a lift: the first contact stays fully shown for good.
    TouchTrack twice{{event(0, Phase::down, 0.1, 0.1), event(1, Phase::down, 0.9, 0.9)}};
    auto later = twice.fingers(10, 0.28);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_GT(later[0].opacity, 0.99);
    EXPECT_EQ(later[0].point, (UnitPoint{0.1, 0.1}));
}

TEST(TouchTrack, TheWalkStopsAtTheFirstLaterEventEvenOutOfOrder) {
    TouchTrack track{
        {event(0, Phase::down), event(5, Phase::move, 0.2, 0.2), event(0.1, Phase::move, 0.9, 0.9)}};
    auto shown = track.fingers(1, 0.28);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].point, (UnitPoint{0.5, 0.5}));
}

TEST(TouchTrack, CodesAsTheProjectFileHoldsItAndRefusesUnknownPhases) {
    TouchTrack track{{event(0.25, Phase::down, 0.1, 0.2, 0), event(0.5, Phase::up, 0.3, 0.4, 0)}};
    JSONValue json = track.toJSON();
    EXPECT_EQ(json.encoded(),
              R"({"events":[{"finger":0,"phase":"down","point":{"x":0.1,"y":0.2},"time":0.25},)"
              R"({"finger":0,"phase":"up","point":{"x":0.3,"y":0.4},"time":0.5}]})");
    EXPECT_EQ(TouchTrack::fromJSON(json), track);
    EXPECT_TRUE(TouchTrack::fromJSON(JSONValue::parse(R"({"events":[]})")).events.empty());
    for (const char* bad : {R"({"events":[{"time":0,"finger":0,"phase":"tap","point":{"x":0,"y":0}}]})",
                            R"({"events":[{"time":0,"phase":"down","point":{"x":0,"y":0}}]})", R"({})"}) {
        EXPECT_THROW(TouchTrack::fromJSON(JSONValue::parse(bad)), JSONDecodeError) << bad;
    }
}

} // namespace
} // namespace obrisk
