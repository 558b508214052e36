/*
 * Runs tables of JSON frames through BridgeFrames in both directions and checks which ones pass.
 * Going up, a frame becomes one alternative of a variant, and kindOf turns its index into a Kind
 * the tables can name. Going down, the answer is a plain yes or no. Control frames are split by
 * direction: breakpoint.paused passes up but not down, and breakpoint.resume passes down but not
 * up.
 */
#include "SkarvoClient/BridgeFrames.h"

#include <gtest/gtest.h>

using namespace obrisk;

namespace {

// The order must match the alternatives of BridgeFrames::Upward, because kindOf casts the
// variant's index straight to this type. Reordering just one of the two would still compile, and
// the tables would then compare the wrong kinds.
enum class Kind { request, hello, relay, drop };

Kind kindOf(const BridgeFrames::Upward& upward) {
    return static_cast<Kind>(upward.index());
}

} // namespace

TEST(BridgeFrames, UpwardFramesByKindAndPayload) {
    struct Case {
        std::string frame;
        Kind kind;
    };
    // A request needs an object as its payload, so an array, null or a missing payload drops it. A
    // hello needs the role runtime. Kinds such as span and console relay without such a check,
    // even with no payload or with 7, while control must name breakpoint.paused. Type names match
    // by exact case, so Request is dropped.
    const Case cases[] = {
        {R"({"type":"request","payload":{"id":"1"}})", Kind::request},
        // Key order does not matter once parsed.
        {R"({"payload":{"id":"1"},"type":"request"})", Kind::request},
        {R"({"type":"request","payload":[]})", Kind::drop},
        {R"({"type":"request","payload":null})", Kind::drop},
        {R"({"type":"request"})", Kind::drop},
        {R"({"type":"Request","payload":{}})", Kind::drop},
        {R"({"type":"runtime.hello","payload":{"role":"runtime"}})", Kind::hello},
        {R"({"type":"runtime.hello","payload":{"role":"controller"}})", Kind::drop},
        {R"({"type":"runtime.hello","payload":{"role":1}})", Kind::drop},
        {R"({"type":"runtime.hello","payload":{}})", Kind::drop},
        {R"({"type":"runtime.hello"})", Kind::drop},
        {R"({"type":"span"})", Kind::relay},
        {R"({"type":"console","payload":7})", Kind::relay},
        {R"({"type":"performance","payload":{}})", Kind::relay},
        {R"({"type":"storage"})", Kind::relay},
        {R"({"type":"runtime.snapshot"})", Kind::relay},
        {R"({"type":"control.result"})", Kind::relay},
        {R"({"type":"control","payload":{"kind":"breakpoint.paused"}})", Kind::relay},
        {R"({"type":"control","payload":{"kind":"breakpoint.resume"}})", Kind::drop},
        {R"({"type":"control"})", Kind::drop},
        // Downward-only kinds and unknown ones are dropped on the way up.
        {R"({"type":"runtime.welcome"})", Kind::drop},
        {R"({"type":"control.request"})", Kind::drop},
        {R"({"type":"runtime.targets"})", Kind::drop},
        {R"({"type":7})", Kind::drop},
        {R"({"payload":{}})", Kind::drop},
        {R"(["request"])", Kind::drop},
        {R"("request")", Kind::drop},
        {"not json", Kind::drop},
        {R"({"type":"request","payload":{})", Kind::drop},
        {"", Kind::drop},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kindOf(BridgeFrames::upward(c.frame)), c.kind) << c.frame;
    }
}

TEST(BridgeFrames, UpwardCarriesThePayloadAndTheIdentity) {
    auto request = BridgeFrames::upward(R"({"type":"request","payload":{"id":"r1","n":[1]},"extra":true})");
    // This has to stop the test on failure, because std::get below throws when the variant holds
    // another alternative.
    ASSERT_EQ(kindOf(request), Kind::request);
    EXPECT_EQ(JSONValue(std::get<BridgeFrames::Request>(request).payload),
              JSONValue::parse(R"({"id":"r1","n":[1]})"));

    auto hello = BridgeFrames::upward(
        R"({"type":"runtime.hello","payload":{"role":"runtime","runtime":"android","app":{"bundleId":"com.example.app","isSimulator":true}}})");
    ASSERT_EQ(kindOf(hello), Kind::hello);
    const auto& identity = std::get<BridgeFrames::Hello>(hello).identity;
    EXPECT_EQ(identity.runtime, "android");
    EXPECT_EQ(identity.bundleID, "com.example.app");
    EXPECT_EQ(identity.isSimulator, true);
}

TEST(BridgeFrames, DownwardAllowsOnlyHubControlAndWelcome) {
    struct Case {
        std::string frame;
        bool allowed;
    };
    // Control is refused here only when its kind is breakpoint.paused. A missing, empty or array
    // payload, or a kind of 3, does not name that and still passes.
    const Case cases[] = {
        {R"({"type":"runtime.welcome"})", true},
        {R"({"type":"control.request","payload":{"x":1}})", true},
        {R"({"type":"control","payload":{"kind":"breakpoint.resume"}})", true},
        {R"({"type":"control"})", true},
        {R"({"type":"control","payload":[]})", true},
        {R"({"type":"control","payload":{}})", true},
        {R"({"type":"control","payload":{"kind":3}})", true},
        {R"({"type":"control","payload":{"kind":"breakpoint.paused"}})", false},
        {R"({"type":"Control"})", false},
        {R"({"type":"runtime.hello","payload":{"role":"runtime"}})", false},
        {R"({"type":"control.result"})", false},
        {R"({"type":"runtime.targets"})", false},
        // Replayed telemetry by its first bytes, and the same kinds when they have to be parsed.
        {R"({"type":"request")", false},
        {R"({"type":"span"} and then anything)", false},
        {R"({"type":"console"})", false},
        {R"({"type":"performance"})", false},
        {R"({"type":"storage"})", false},
        {R"({ "type":"request","payload":{}})", false},
        {R"({"payload":{},"type":"span"})", false},
        {"not json", false},
        {"[]", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BridgeFrames::allowsDownward(c.frame), c.allowed) << c.frame;
    }
}

TEST(BridgeFrames, TheProbeHelloIsACompleteFrameTheRelayWouldNotPassUp) {
    auto probe = JSONValue::parse(BridgeFrames::probeHello);
    EXPECT_EQ(*probe["type"], JSONValue("runtime.hello"));
    EXPECT_EQ(*(*probe["payload"])["role"], JSONValue("controller"));
    // The controller role is what drops it, as in the hello row with that role in the upward
    // table.
    EXPECT_EQ(kindOf(BridgeFrames::upward(BridgeFrames::probeHello)), Kind::drop);
}
