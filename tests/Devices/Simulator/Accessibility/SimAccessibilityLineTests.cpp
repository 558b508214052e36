#include "Devices/Simulator/Accessibility/SimAXJSON.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityQuery.h"
#include "Devices/Simulator/Accessibility/SimAccessibilityReply.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>

#include <limits>
#include <string>
#include <vector>

namespace obrisk {
namespace {

std::string checkFailure(const SimAccessibilityReply& reply, std::uint64_t id) {
    try {
        reply.check(id);
        return "ok";
    } catch (const ControlError& error) {
        return std::string(error.kindText()) + ": " + error.reason();
    }
}

SimAccessibilityReply withReadings(std::size_t count) {
    SimAccessibilityReply reply;
    reply.id = 1;
    reply.readings.resize(count);
    return reply;
}

TEST(SimAccessibilityQuery, WritesOneCompactLineWithOnlyPresentKeys) {
    SimAccessibilityQuery tree{1, SimAccessibilityQuery::Kind::tree, std::nullopt, true};
    EXPECT_EQ(tree.line(), "{\"id\":1,\"kind\":\"tree\",\"prepareAccessibility\":true}\n");
    SimAccessibilityQuery app{18446744073709551615u, SimAccessibilityQuery::Kind::application, 42, false};
    EXPECT_EQ(SimAccessibilityQuery::decode(app.line()), app);
}

TEST(SimAccessibilityQuery, DecodingIsStrictAboutWhatItNeeds) {
    struct Case {
        const char* text;
        bool decodes;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"kind":"geometry","id":3})", true},
             {R"({"id":3,"kind":"foreground","pid":null,"prepareAccessibility":null,"x":[]})", true},
             {R"({"id":3,"kind":"layout"})", false},
             {R"({"kind":"tree"})", false},
             {R"({"id":-1,"kind":"tree"})", false},
             {R"({"id":1,"kind":"tree","pid":"7"})", false},
             {R"({"id":1,"kind":"tree","pid":4294967296})", false},
             {R"({"id":1,"kind":"tree"} x)", false},
             {"", false},
             {R"({"id":1,"kind":"tree",})", false},
             {R"({"id":1 "kind":"tree"})", false}}) {
        bool decoded = true;
        try {
            SimAccessibilityQuery::decode(c.text);
        } catch (const JSONDecodeError&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.text;
    }
}

TEST(SimAccessibilityReply, RoundTripsEveryFieldAndTheWorkerError) {
    SimAccessibilityReply reply;
    reply.id = 9;
    reply.readings.resize(2);
    reply.readings[0].children = {1};
    reply.readings[1].label = "Ünïcode ✓ \t";
    reply.rootFrame = SimAXRect{0, 0, 390, 844};
    reply.bundle = "com.example.notes";
    reply.error = ControlError::unavailable("The simulator is not booted.");
    std::string line = reply.line();
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    SimAccessibilityReply back = SimAccessibilityReply::decode(line.substr(0, line.size() - 1));
    EXPECT_EQ(back.id, 9u);
    EXPECT_EQ(back.readings, reply.readings);
    EXPECT_EQ(back.rootFrame, reply.rootFrame);
    EXPECT_EQ(back.bundle, reply.bundle);
    ASSERT_TRUE(back.error);
    EXPECT_EQ(*back.error, *reply.error);
    EXPECT_NE(line.find(R"("error":{"unavailable":{"_0":"The simulator is not booted."}})"),
              std::string::npos);
}

TEST(SimAccessibilityReply, OptionalKeysMayBeMissingOrNullButReadingsAreRequired) {
    auto reply = SimAccessibilityReply::decode(R"({"id":2,"readings":[],"rootFrame":null,"error":null})");
    EXPECT_FALSE(reply.rootFrame);
    EXPECT_FALSE(reply.error);
    EXPECT_THROW(SimAccessibilityReply::decode(R"({"id":2})"), JSONDecodeError);
    EXPECT_THROW(
        SimAccessibilityReply::decode(R"({"id":2,"readings":[],"error":{"timedOut":{"_0":"x"},"y":1}})"),
        JSONDecodeError);
    EXPECT_THROW(SimAccessibilityReply::decode(R"({"id":2,"readings":[],"error":{"broken":{"_0":"x"}}})"),
                 JSONDecodeError);
    EXPECT_THROW(SimAccessibilityReply::decode(R"({"id":2,"readings":[],"error":{"failed":{}}})"),
                 JSONDecodeError);
    EXPECT_THROW(SimAccessibilityReply::decode(R"({"id":2,"readings":[],"bundle":"\ud800"})"),
                 JSONDecodeError);
}

TEST(SimAccessibilityReply, ChecksIdCountAndChildPositionsBeforeTheError) {
    EXPECT_EQ(checkFailure(withReadings(0), 2),
              "failed: The simulator accessibility worker returned an unrelated response.");
    EXPECT_EQ(checkFailure(withReadings(4000), 1), "ok");
    EXPECT_EQ(checkFailure(withReadings(4001), 1),
              "failed: The simulator accessibility worker returned an invalid tree.");

    SimAccessibilityReply selfChild = withReadings(3);
    selfChild.readings[2].children = {2, 0};
    EXPECT_EQ(checkFailure(selfChild, 1), "ok");
    selfChild.readings[1].children = {3};
    EXPECT_EQ(checkFailure(selfChild, 1),
              "failed: The simulator accessibility worker returned an invalid tree.");
    selfChild.readings[1].children = {-1};
    EXPECT_EQ(checkFailure(selfChild, 1),
              "failed: The simulator accessibility worker returned an invalid tree.");
}

TEST(SimAccessibilityReply, AReadingInAnyValidFormReadsAsTheWorkersOwn) {
    SimAccessibilityReply reply = withReadings(2);
    SimAX::Reading& root = reply.readings[0];
    root.frame = {-0.5, 16.25, 390, 844.333333333333};
    root.label = "Items \"all\"";
    root.identifier = "list";
    root.enabled = false;
    root.automation = std::numeric_limits<std::int64_t>::min();
    root.traits = std::numeric_limits<std::uint64_t>::max();
    root.children = {1};
    reply.readings[1].value = "42";
    reply.readings[1].className = "UILabel";
    reply.readings[1].focused = true;
    reply.readings[1].automation = -123456789012345678;
    const std::string line = reply.line();
    const std::string compact = line.substr(0, line.size() - 1);
    EXPECT_EQ(SimAccessibilityReply::decode(compact).readings, reply.readings);

    // The same readings as another writer may give them: spaced, in another order, with nulls.
    const std::string second =
        R"({"frame":[[0,0],[0,0]],"value":"42","className":"UILabel","enabled":true,"focused":true,)"
        R"("automation":-123456789012345678,"traits":0,"children":[]})";
    for (const std::string& other :
         {fmt::format(R"({{"id":1,"readings":[ {{ "children" : [1], "traits":18446744073709551615, )"
                      R"("automation":-9223372036854775808, "focused":false, "enabled":false, )"
                      R"("identifier":"list", "value":null, "label":"Items \"all\"", )"
                      R"("frame":[[-0.5,16.25],[390,844.333333333333]]}}, {}]}})",
                      second),
          fmt::format(R"({{"id":1,"readings":[{{"frame":[[-0.5,16.25],[390,844.333333333333]],)"
                      R"("label":"Items \"all\"","identifier":"list","className":null,"enabled":false,)"
                      R"("focused":false,"automation":-9223372036854775808,"traits":18446744073709551615,)"
                      R"("children":[1]}},{}]}})",
                      second)}) {
        SimAccessibilityReply back = SimAccessibilityReply::decode(other);
        ASSERT_EQ(back.readings.size(), 2u) << other;
        EXPECT_EQ(back.readings, reply.readings) << other;
    }

    // A flaw in the usual form is still named as one, however far the reading got.
    struct Case {
        std::string text;
        bool valid;
    };
    const std::string head = R"({"id":1,"readings":[{"frame":[[0,0],[0,0]],"enabled":true,"focused":false,)";
    auto frameAt = [](std::string_view frame) {
        return fmt::format(R"({{"id":1,"readings":[{{"frame":{},"enabled":true,"focused":false,)"
                           R"("automation":2,"traits":0,"children":[]}}]}})",
                           frame);
    };
    for (const Case& c :
         std::vector<Case>{{head + R"("automation":2,"traits":0,"children":[]}]})", true},
                           {head + R"("automation":02,"traits":0,"children":[]}]})", false},
                           {head + R"("automation":2.5,"traits":0,"children":[]}]})", false},
                           {head + R"("automation":2,"traits":-1,"children":[]}]})", false},
                           {head + R"("automation":2,"traits":0,"children":[1,]}]})", false},
                           {head + R"("automation":2,"traits":0}]})", false},
                           {head + R"("automation":9223372036854775808,"traits":0,"children":[]}]})", false},
                           {head + R"("automation":2,"traits":0,"children":[],"children":[]}]})", true},
                           {head + R"("automation":2,"traits":0,"children":[]},]})", false},
                           {frameAt(R"([[0,0],[0,0,0]])"), false},
                           {frameAt(R"([[0,0],[0]])"), false},
                           {frameAt(R"([[0,0],[0,0],[0,0]])"), false},
                           {frameAt(R"([[0,-],[0,0]])"), false},
                           {frameAt(R"([[0,0] ,[ 0,1e2]])"), true}}) {
        bool valid = true;
        try {
            SimAccessibilityReply::decode(c.text);
        } catch (const JSONDecodeError&) {
            valid = false;
        }
        EXPECT_EQ(valid, c.valid) << c.text;
    }
}

TEST(SimAXJSON, WriterRepairsInvalidUTF8AndRefusesNonFiniteNumbers) {
    std::string out;
    SimAXJSONWriter::appendString(out, std::string("a\xff\x01\"\\", 5));
    EXPECT_EQ(out, "\"a\xEF\xBF\xBD\\u0001\\\"\\\\\"");
    SimAXJSONReader in(out);
    EXPECT_EQ(in.readString(), "a\xEF\xBF\xBD\x01\"\\");
    std::string number;
    EXPECT_THROW(SimAXJSONWriter::appendDouble(number, std::numeric_limits<double>::quiet_NaN()),
                 std::domain_error);
}

TEST(SimAXJSON, WriterEscapesWhereverTheyStandInARun) {
    struct Case {
        std::string text;
        std::string json;
    };
    for (const Case& c : std::vector<Case>{{"", "\"\""},
                                           {"plain run", "\"plain run\""},
                                           {"\ttab first", "\"\\ttab first\""},
                                           {"last newline\n", "\"last newline\\n\""},
                                           {"a\"b\\c\rd", "\"a\\\"b\\\\c\\rd\""},
                                           {"caf\xC3\xA9 \xE2\x9C\x93!", "\"caf\xC3\xA9 \xE2\x9C\x93!\""},
                                           {std::string("x\0y\x1f", 4), "\"x\\u0000y\\u001f\""},
                                           {"\x7f~", "\"\x7f~\""}}) {
        std::string out = "[";
        SimAXJSONWriter::appendString(out, c.text);
        EXPECT_EQ(out, "[" + c.json) << c.text;
        SimAXJSONReader in(std::string_view(out).substr(1));
        EXPECT_EQ(in.readString(), c.text);
    }
}

TEST(SimAXJSON, NumbersKeepTheirShortestForm) {
    // The same text as the general formatter's, whatever the magnitude or sign; whole numbers on
    // either side of the integer path's bounds among them.
    for (double value : {0.0,
                         -0.0,
                         1.0,
                         -390.0,
                         844.5,
                         -0.5,
                         0.1,
                         43.666666666666664,
                         1e-5,
                         999999999999999.0,
                         -999999999999999.0,
                         999999999999999.5,
                         1e15,
                         -1e15,
                         1e16,
                         9007199254740993.0,
                         123456789012345680.0,
                         5e-324,
                         1.7976931348623157e308,
                         -2.2250738585072014e-308}) {
        std::string out = "x";
        SimAXJSONWriter::appendDouble(out, value);
        EXPECT_EQ(out, "x" + fmt::format("{}", value));
        SimAXJSONReader in(std::string_view(out).substr(1));
        EXPECT_EQ(in.readDouble(), value);
    }
    for (std::int64_t value : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max()}) {
        std::string out = "x";
        SimAXJSONWriter::appendInteger(out, value);
        EXPECT_EQ(out, "x" + std::to_string(value));
    }
    std::string out = "x";
    SimAXJSONWriter::appendUnsigned(out, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(out, "x18446744073709551615");
}

TEST(SimAXJSON, ReadNumbersAreTheCorrectlyRoundedValuesOfTheirText) {
    // Short decimals take a quicker road than long ones and exponents: both give from_chars' value,
    // bit for bit, a negative zero included.
    for (const char* text :
         {"0", "-0", "-0.0", "0.1", "0.3", "-0.5", "390", "16.5", "844.333333333333", "123456789012345",
          "0.000000000000001", "1234567890123456", "44.333333333333336", "9007199254740993", "1e3", "2.5E-3",
          "-12345678.9012345", "0.30000000000000004"}) {
        const std::string_view token = text;
        double expected = 0;
        std::from_chars(token.data(), token.data() + token.size(), expected);
        SimAXJSONReader in(token);
        const double read = in.readDouble();
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(expected)) << text;
    }
}

TEST(SimAXJSON, ReaderFollowsTheGrammar) {
    struct Case {
        const char* text;
        bool valid;
    };
    for (const Case& c : std::vector<Case>{{R"([1, -0, 2.5e3, "\u00e9\ud83d\ude00", true, null, {}])", true},
                                           {"[01]", false},
                                           {"[1.]", false},
                                           {"[-]", false},
                                           {"[\"\t\"]", false},
                                           {"[\"\\x\"]", false},
                                           {"[tru]", false},
                                           {"[1e999]", true},
                                           {"[1,]", false},
                                           {"[", false}}) {
        bool valid = true;
        try {
            SimAXJSONReader in(c.text);
            in.skipValue();
            in.finish();
        } catch (const JSONDecodeError&) {
            valid = false;
        }
        EXPECT_EQ(valid, c.valid) << c.text;
    }
    std::string deep(600, '[');
    SimAXJSONReader in(deep);
    EXPECT_THROW(in.skipValue(), JSONDecodeError);
}

} // namespace
} // namespace obrisk
