#include "Runtime/JSONValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

namespace obrisk {
namespace {

using JSONKind = JSONValue::Kind;

TEST(JSONValueParse, NumbersKeepTheirIntegerOrDoubleCase) {
    struct Case {
        const char* text;
        JSONKind kind;
        double value;
    };
    const Case cases[] = {
        {"7", JSONKind::integer, 7},
        {"7.0", JSONKind::floating, 7},
        {"7e0", JSONKind::floating, 7},
        {"-0", JSONKind::integer, 0},
        {"-0.0", JSONKind::floating, -0.0},
        {"9223372036854775807", JSONKind::integer, 9223372036854775807.0},
        {"-9223372036854775808", JSONKind::integer, -9223372036854775808.0},
        {"9223372036854775808", JSONKind::floating, 9223372036854775808.0},
        {"-9223372036854775809", JSONKind::floating, -9223372036854775809.0},
        {"18446744073709551615", JSONKind::floating, 18446744073709551615.0},
        {"123456789012345678901234", JSONKind::floating, 123456789012345678901234.0},
        {"1E2", JSONKind::floating, 100},
        {"2.5e-3", JSONKind::floating, 0.0025},
        {"1e-400", JSONKind::floating, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = JSONValue::parse(c.text);
        EXPECT_EQ(value.kind(), c.kind);
        EXPECT_EQ(*value.asDouble(), c.value);
    }
    EXPECT_EQ(*JSONValue::parse("9223372036854775807").asInt(), INT64_MAX);
    EXPECT_EQ(*JSONValue::parse("-9223372036854775808").asInt(), INT64_MIN);
    EXPECT_TRUE(std::signbit(*JSONValue::parse("-0.0").asDouble()));
    EXPECT_EQ(JSONValue::parse("-0.0").encoded(), "-0.0");
}

// Every fractional or exponent number reads as the double nearest to it, whichever way the reader
// takes to it: the texts near the edges of the exact short path, and many of every shape.
TEST(JSONValueParse, DecimalNumbersReadAsTheNearestDouble) {
    std::vector<std::string> texts = {
        "0.1",
        "0.3",
        "-0.5",
        "123.456",
        "1e22",
        "1e23",
        "1e-22",
        "1e-23",
        "9007199254740992.0",
        "9007199254740993.0",
        "9007199254740993e-5",
        "4.9e-324",
        "2.2250738585072014e-308",
        "1.7976931348623157e308",
        "0.30000000000000004",
        "12345678901234567890.5",
        "1.0000000000000002",
        "5e-1",
        "0.0000000000000000000000001",
        "8.589973e9",
        "100000000000000000000000e-22",
    };
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string digits = std::to_string(next() % 100'000'000'000'000'000ULL).substr(0, 1 + next() % 19);
        std::size_t point = next() % digits.size();
        std::string text =
            (next() % 2 ? "-" : "") + digits.substr(0, point + 1) + "." + digits.substr(point + 1) + "0";
        if (next() % 2) {
            text += "e" + std::to_string(static_cast<int>(next() % 60) - 30);
        }
        texts.push_back(text);
    }
    for (const auto& text : texts) {
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        auto value = JSONValue::parse(text);
        ASSERT_EQ(value.kind(), JSONKind::floating) << text;
        EXPECT_EQ(*value.asDouble(), expected) << text;
        EXPECT_EQ(std::signbit(*value.asDouble()), std::signbit(expected)) << text;
    }
}

TEST(JSONValueParse, TopLevelScalarsAndLiterals) {
    EXPECT_EQ(JSONValue::parse("true"), JSONValue(true));
    EXPECT_EQ(JSONValue::parse("true").kind(), JSONKind::boolean);
    EXPECT_FALSE(JSONValue::parse("true").asInt());
    EXPECT_EQ(JSONValue::parse(" false "), JSONValue(false));
    EXPECT_TRUE(JSONValue::parse("\tnull\r\n").isNull());
    EXPECT_EQ(JSONValue::parse("\"hi\""), JSONValue("hi"));
    EXPECT_EQ(JSONValue::parse("  42  "), JSONValue(42));
}

TEST(JSONValueParse, RefusesWhatIsNotOneJSONText) {
    const char* bad[] = {
        "",
        "   ",
        "1 2",
        "{} x",
        "[1,]",
        "[1 2]",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "{a:1}",
        "[",
        "{",
        "tru",
        "nul",
        "True",
        "01",
        "-",
        "1.",
        ".5",
        "1e",
        "1e+",
        "+1",
        "0x10",
        "NaN",
        "Infinity",
        "\"abc",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\u12G4\"",
        "'a'",
        "\"a\tb\"",
        "\"a\nb\"",
        "1e400",
        "-1e400",
        // UTF-8: lone continuation, overlong, surrogate, above U+10FFFF, truncated sequence.
        "\"\x80\"",
        "\"\xC0\xAF\"",
        "\"\xE0\x80\xAF\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xE2\x82\"",
        "\xEF\xBB\xBF{}",
        // Unpaired surrogate escapes.
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(JSONValue::parse(text), JSONParseError);
    }
    // Bytes after an embedded NUL still count as trailing text.
    EXPECT_THROW(JSONValue::parse(std::string_view("1\0", 2)), JSONParseError);
}

TEST(JSONValueParse, StringsDecodeEscapesAndKeepUTF8) {
    auto value = JSONValue::parse(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00\u0000")");
    EXPECT_EQ(*value.asString(),
              std::string("a\"b\\c/d\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80", 18) + std::string(1, '\0'));
    EXPECT_EQ(*JSONValue::parse("\"\xE2\x82\xAC \xF0\x9F\x98\x80\"").asString(),
              "\xE2\x82\xAC \xF0\x9F\x98\x80");
}

// Whatever stands at any place of a long string is read as it is at the start of a short one:
// plain runs are scanned in blocks, and each special byte must still stop the scan.
TEST(JSONValueParse, SpecialBytesAnywhereInALongString) {
    struct Case {
        std::string inText; // what stands at the place in the JSON text
        std::string decoded; // what it reads as; empty: the text is refused
    };
    const Case cases[] = {
        {"\\n", "\n"},
        {"\\\"", "\""},
        {"\\u0041", "A"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\t", ""},
        {std::string(1, '\0'), ""},
        {"\x1F", ""},
        {"\xFF", ""},
        {"\x80", ""},
    };
    for (const Case& c : cases) {
        for (std::size_t at = 0; at <= 17; ++at) {
            std::string before(at, 'a');
            std::string after(17 - at, 'b');
            std::string text = "\"" + before + c.inText + after + "\"";
            SCOPED_TRACE(::testing::Message() << "at " << at << ": " << c.inText);
            if (c.decoded.empty()) {
                EXPECT_THROW(JSONValue::parse(text), JSONParseError);
            } else {
                EXPECT_EQ(*JSONValue::parse(text).asString(), before + c.decoded + after);
            }
        }
    }
    // A string that ends inside a block, and one cut off inside a block.
    EXPECT_EQ(*JSONValue::parse("\"abcdefghijk\"").asString(), "abcdefghijk");
    EXPECT_THROW(JSONValue::parse("\"abcdefghijklmnop"), JSONParseError);
}

// A member's name is made from the text before its value is read, and a string value where it is
// kept: an escape anywhere finishes either in place, and a failure inside a name or value is reported
// where it stands.
TEST(JSONValueParse, NamesAndValuesFinishTheirEscapesInPlace) {
    const std::pair<std::string, std::string> strings[] = {
        {"plain", "plain"},
        {"", ""},
        {"\\\"q", "\"q"},
        {"tail\\n", "tail\n"},
        {"\xC3\xA9t\xC3\xA9\\t!", "\xC3\xA9t\xC3\xA9\t!"},
        {"\\ud83d\\ude00 smile", "\xF0\x9F\x98\x80 smile"},
        {"a long name past one sixteen-byte block\\u00e9", "a long name past one sixteen-byte block\xC3\xA9"},
    };
    for (const auto& [inText, decoded] : strings) {
        SCOPED_TRACE(inText);
        // The name opens an object whose value is itself a container, a string, and a number.
        auto value = JSONValue::parse("{\"" + inText + "\":[\"" + inText + "\",{\"" + inText + "\":\"" +
                                      inText + "\"}],\"~\":1}");
        JSONValue expected = JSONValue::object(
            {{decoded, JSONValue::array({decoded, JSONValue::object({{decoded, decoded}})})}, {"~", 1}});
        EXPECT_EQ(value, expected);
    }
    struct Refused {
        std::string text;
        std::string what;
    };
    const Refused refused[] = {
        {R"({"ab)", "unterminated string at byte 4"},
        {R"({"a\x":1})", "invalid escape at byte 4"},
        {R"({"a\u12":1})", "invalid \\u escape at byte 5"},
        {R"({"a"1})", "expected ':' at byte 4"},
        {R"({"a":"b\)", "unterminated escape at byte 8"},
        {"{\"a\":\"b\x01\"}", "control character in string at byte 7"},
        {"{\"\xC3\":1}", "invalid UTF-8 at byte 2"},
        {R"({"a":1,2})", "expected a member name at byte 7"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.text);
        try {
            JSONValue::parse(r.text);
            ADD_FAILURE() << "accepted";
        } catch (const JSONParseError& e) {
            EXPECT_EQ(e.what(), r.what);
        }
    }
}

// Containers inside containers each get exactly their own elements and members, in their order.
TEST(JSONValueParse, NestedContainersKeepTheirOwnMembers) {
    auto value = JSONValue::parse(
        R"([[1,[2,3],4],{"b":[5,{"d":6,"c":[]}],"a":{}},[],{"z":[[],[7]],"y":8},"s",[{"k":9}]])");
    JSONValue expected = JSONValue::array({
        JSONValue::array({1, JSONValue::array({2, 3}), 4}),
        JSONValue::object({{"a", JSONObject{}},
                           {"b", JSONValue::array({5, JSONValue::object({{"c", JSONArray{}}, {"d", 6}})})}}),
        JSONArray{},
        JSONValue::object({{"y", 8}, {"z", JSONValue::array({JSONArray{}, JSONValue::array({7})})}}),
        "s",
        JSONValue::array({JSONValue::object({{"k", 9}})}),
    });
    EXPECT_EQ(value, expected);
    // A failure deep inside leaves nothing behind for the next text.
    EXPECT_THROW(JSONValue::parse(R"([{"a":[1,2,{"b":[3,}]}])"), JSONParseError);
    EXPECT_EQ(JSONValue::parse("[[1],[2]]"),
              JSONValue::array({JSONValue::array({1}), JSONValue::array({2})}));
    // Siblings of every size, growing and shrinking, each keep exactly their own entries.
    std::string text = "[";
    JSONArray siblings;
    for (int size : {3, 3, 70, 1, 0, 9, 2, 65, 4, 5, 1}) {
        JSONArray elements;
        JSONObject members;
        std::string elementsText = "[", membersText = "{";
        for (int i = 0; i < size; ++i) {
            elements.push_back(i);
            members.emplace("m" + std::to_string(1000 + i), i);
            elementsText += (i ? "," : "") + std::to_string(i);
            membersText +=
                std::string(i ? "," : "") + "\"m" + std::to_string(1000 + i) + "\":" + std::to_string(i);
        }
        text += (siblings.empty() ? "" : ",") + elementsText + "]," + membersText + "}";
        siblings.push_back(JSONValue(std::move(elements)));
        siblings.push_back(JSONValue(std::move(members)));
    }
    EXPECT_EQ(JSONValue::parse(text + "]"), JSONValue(std::move(siblings)));
}

TEST(JSONValueParse, NestingLimitIsAParseFailure) {
    auto nested = [](int depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    EXPECT_NO_THROW(JSONValue::parse(nested(JSONValue::maxDepth, '[', ']')));
    EXPECT_THROW(JSONValue::parse(nested(JSONValue::maxDepth + 1, '[', ']')), JSONParseError);

    std::string objects;
    for (int i = 0; i < JSONValue::maxDepth; ++i) {
        objects += "{\"a\":";
    }
    EXPECT_NO_THROW(JSONValue::parse(objects + "1" + std::string(JSONValue::maxDepth, '}')));
    // A hostile request far past the limit fails cleanly instead of exhausting the stack.
    EXPECT_THROW(JSONValue::parse(std::string(1'000'000, '[')), JSONParseError);
}

TEST(JSONValueParse, RepeatedMemberKeepsLastValue) {
    auto value = JSONValue::parse(R"({"k":1,"j":[1],"k":{"x":2}})");
    EXPECT_EQ(value, JSONValue::object({{"j", JSONValue::array({1})}, {"k", JSONValue::object({{"x", 2}})}}));
}

TEST(JSONValueParse, APrefixIsOneValueAndLeavesTheRestUnread) {
    std::size_t used = 0;
    EXPECT_EQ(JSONValue::parsePrefix(R"( {"a":[1,2]},"b":3})", used),
              JSONValue::object({{"a", JSONValue::array({1, 2})}}));
    EXPECT_EQ(used, 12u);
    EXPECT_EQ(JSONValue::parsePrefix("12]", used), JSONValue(12));
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(JSONValue::parsePrefix(R"("x" y)", used), JSONValue("x"));
    EXPECT_EQ(used, 3u);
    for (const char* text : {"", "  ", "{\"a\":}", "[1,", "tru", "-"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(JSONValue::parsePrefix(text, used), JSONParseError);
    }
    const std::string deepest(JSONValue::maxDepth, '[');
    EXPECT_NO_THROW(JSONValue::parsePrefix(deepest + std::string(JSONValue::maxDepth, ']'), used));
    EXPECT_THROW(JSONValue::parsePrefix(deepest + std::string(JSONValue::maxDepth, ']'), used, 1),
                 JSONParseError);
}

TEST(JSONValueWrite, CompactSortedAndStable) {
    auto built = JSONValue::object({{"b", 1}, {"a", 2}});
    EXPECT_EQ(built.encoded(), R"({"a":2,"b":1})");
    EXPECT_EQ(built.encoded(), JSONValue::object({{"a", 2}, {"b", 1}}).encoded());
    EXPECT_EQ(JSONValue::parse(R"( { "b" : 1 , "a" : 2 } )").encoded(), R"({"a":2,"b":1})");
    // Byte order, so upper case sorts before lower case and non-ASCII comes last.
    EXPECT_EQ(JSONValue::object({{"\xC3\xA9", 1}, {"b", 2}, {"B", 3}, {"", 4}}).encoded(),
              "{\"\":4,\"B\":3,\"b\":2,\"\xC3\xA9\":1}");
    EXPECT_EQ(JSONValue::array({JSONValue(), true, false, -12, "x", JSONArray{}, JSONObject{}}).encoded(),
              R"([null,true,false,-12,"x",[],{}])");
    std::string out = "prefix";
    JSONValue::array({1, 2}).write(out);
    EXPECT_EQ(out, "prefix[1,2]");
}

TEST(JSONValueWrite, AWriterWritesPiecesAsTheirValuesAreWritten) {
    const JSONValue values[] = {
        JSONValue::object({{"b", JSONValue::array({1, 2.5, "x\n"})}, {"a", nullptr}}),
        JSONValue(std::string(300, 'y')), // past the first growth
        JSONValue(-0.0),
        JSONValue(0.1234),
        JSONValue(1e300),
    };
    std::string out = "prefix";
    std::string expected = "prefix";
    {
        JSONWriter writer(out);
        for (const auto& value : values) {
            writer.raw("<");
            writer.value(value);
            writer.raw(">");
            expected += "<" + value.encoded() + ">";
        }
        for (double number : {0.0, -0.0, 0.0625, 3.0, 1e-9, std::nan(""), -HUGE_VAL}) {
            writer.number(number);
            writer.raw(";");
            expected += JSONValue(number).encoded() + ";";
        }
    }
    EXPECT_EQ(out, expected);
    std::string empty;
    JSONWriter(empty).raw("");
    EXPECT_EQ(empty, "");
}

TEST(JSONValueWrite, StringEscapes) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"a/b", R"("a/b")"},
        {"a\tb", R"("a\u0009b")"},
        {"\r", R"("\u000d")"},
        {"\n", R"("\n")"},
        {"\"\\", R"("\"\\")"},
        {"\x7f", "\"\x7f\""},
        {"\xC3\xA9", "\"\xC3\xA9\""},
        {std::string(1, '\0'), R"("\u0000")"},
        {"\x1f\x08\x0c", R"("\u001f\u0008\u000c")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(JSONValue(c.text).encoded(), c.written);
    }
}

TEST(JSONValueWrite, Doubles) {
    struct Case {
        double value;
        const char* written;
    };
    const Case cases[] = {
        {2.0, "2.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {123456.5, "123456.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {5e-324, "5e-324"},
        {1.5e-7, "1.5e-07"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(JSONValue(c.value).encoded(), c.written);
    }
}

TEST(JSONValueWrite, RoundedFractionsPrintLikeTheGeneralPath) {
    // Values of four decimals or fewer take a shortcut; it must print exactly what the general
    // shortest form prints.
    auto general = [](double value) {
        char buffer[64];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
        std::string text(buffer, end);
        if (text.find('.') == std::string::npos) {
            text += ".0";
        }
        return text;
    };
    for (std::int64_t k = -30000; k <= 30000; k += 7) {
        double value = static_cast<double>(k) / 10000;
        if (value == 0) {
            continue;
        }
        ASSERT_EQ(JSONValue(value).encoded(), general(value)) << k;
    }
    for (double value : {123456789.0001, 0.0001, -0.0001, 41.503, 1e11 + 0.5, 0.1 + 0.2, 1.0 / 3}) {
        EXPECT_EQ(JSONValue(value).encoded(), general(value)) << value;
    }
}

TEST(JSONValueWrite, RoundTripKeepsCasesAndValues) {
    auto value = JSONValue::object({
        {"ints", JSONValue::array({0, -1, INT64_MAX, INT64_MIN})},
        {"doubles",
         JSONValue::array({1.0, -0.0, 0.1, 1e16, 1e300, -2.5e-300, 9007199254740993.0,
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()})},
        {"text", "tab\t quote\" slash\\ nul" + std::string(1, '\0') + " \xF0\x9F\x98\x80"},
        {"nested", JSONValue::object({{"a", JSONValue::array({JSONValue(), true})}})},
    });
    auto back = JSONValue::parse(value.encoded());
    EXPECT_EQ(back, value);
    EXPECT_EQ(back.encoded(), value.encoded());
    for (const auto& element : *(*back["doubles"]).asArray()) {
        EXPECT_EQ(element.kind(), JSONKind::floating);
    }
    for (const auto& element : *(*back["ints"]).asArray()) {
        EXPECT_EQ(element.kind(), JSONKind::integer);
    }
}

TEST(JSONValueAccess, IntAndDoubleConversions) {
    EXPECT_EQ(JSONValue(3.0).asInt(), 3);
    EXPECT_EQ(JSONValue(3.5).asInt(), std::nullopt);
    EXPECT_EQ(JSONValue(9e15).asInt(), std::nullopt);
    EXPECT_EQ(JSONValue(-9e15).asInt(), std::nullopt);
    EXPECT_EQ(JSONValue(-8999999999999999.0).asInt(), -8999999999999999);
    EXPECT_EQ(JSONValue(std::numeric_limits<double>::quiet_NaN()).asInt(), std::nullopt);
    EXPECT_EQ(JSONValue(std::numeric_limits<double>::infinity()).asInt(), std::nullopt);
    EXPECT_EQ(JSONValue(3).asDouble(), 3.0);
    EXPECT_EQ(JSONValue("3").asInt(), std::nullopt);
    EXPECT_EQ(JSONValue(true).asInt(), std::nullopt);
    EXPECT_EQ(JSONValue(1).asBool(), std::nullopt);
    EXPECT_EQ(JSONValue(1).asString(), nullptr);
    EXPECT_EQ(JSONValue(std::uint64_t{18446744073709551615u}).kind(), JSONKind::floating);
    EXPECT_EQ(JSONValue(std::uint32_t{7}).kind(), JSONKind::integer);
}

TEST(JSONValueAccess, SubscriptFindsMembersOnlyOfObjects) {
    auto value = JSONValue::parse(R"({"x":null,"n":1})");
    ASSERT_NE(value["x"], nullptr);
    EXPECT_TRUE(value["x"]->isNull());
    EXPECT_EQ(value["y"], nullptr);
    EXPECT_EQ(*value["n"], JSONValue(1));
    EXPECT_EQ(JSONValue::parse(R"(["x"])")["x"], nullptr);
    EXPECT_EQ(JSONValue("x")["x"], nullptr);

    auto duplicated = JSONValue::object({{"k", 1}, {"k", 2}});
    EXPECT_EQ(*duplicated["k"], JSONValue(2));
    EXPECT_EQ(duplicated.asObject()->size(), 1u);
}

TEST(JSONValueEquality, CasesNumbersAndHashes) {
    EXPECT_NE(JSONValue(1), JSONValue(1.0));
    EXPECT_NE(JSONValue(true), JSONValue(1));
    EXPECT_NE(JSONValue(), JSONValue(false));
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    EXPECT_EQ(JSONValue(0.0).hash(), JSONValue(-0.0).hash());
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(JSONValue(nan), JSONValue(nan));
    EXPECT_NE(JSONValue::array({1, 2}), JSONValue::array({2, 1}));
    EXPECT_NE(JSONValue::object({{"a", 1}}), JSONValue::object({{"a", 1}, {"b", 2}}));
    EXPECT_EQ(JSONValue::parse(R"({"a":[1,{"b":2.5}],"c":"d"})"),
              JSONValue::parse(R"({"c":"d","a":[1,{"b":2.5}]})"));
    EXPECT_EQ(JSONValue::parse(R"({"a":[1,{"b":2.5}],"c":"d"})").hash(),
              JSONValue::parse(R"({"c":"d","a":[1,{"b":2.5}]})").hash());

    std::unordered_set<JSONValue> set{JSONValue(1), JSONValue(1.0), JSONValue("1"), JSONValue(1)};
    EXPECT_EQ(set.size(), 3u);
}

TEST(JSONObjectMembers, StaySortedThroughEveryChange) {
    JSONObject object{{"m", 1}, {"b", 2}, {"m", 3}};
    EXPECT_EQ(object.size(), 2u);
    EXPECT_EQ(object.at("m"), JSONValue(3));
    object["a"] = true;
    object["z"] = JSONValue();
    EXPECT_FALSE(object.emplace("b", 9).second);
    EXPECT_EQ(object["b"], JSONValue(2));
    EXPECT_FALSE(object.insert_or_assign("b", 9).second);
    EXPECT_TRUE(object.try_emplace("c").second);
    EXPECT_EQ(object.erase("m"), 1u);
    EXPECT_EQ(object.erase("missing"), 0u);
    EXPECT_EQ(JSONValue(object).encoded(), R"({"a":true,"b":9,"c":null,"z":null})");
    EXPECT_TRUE(object.contains("c"));
    EXPECT_FALSE(object.contains("m"));
    EXPECT_THROW(object.at("m"), std::out_of_range);

    JSONObject more{{"b", 0}, {"d", 4}};
    object.insert(more.begin(), more.end()); // present keys win, as with std::map
    EXPECT_EQ(JSONValue(object).encoded(), R"({"a":true,"b":9,"c":null,"d":4,"z":null})");
}

TEST(JSONObjectMembers, ParsingAManyMemberObjectInReverseOrder) {
    // Unsorted input is sorted once, not member by member, and repeats keep their last value.
    std::string text = "{";
    for (int i = 20000; i > 0; --i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    text += "\"k7\":\"last\"}";
    auto value = JSONValue::parse(text);
    const JSONObject& members = *value.asObject();
    EXPECT_EQ(members.size(), 20000u);
    EXPECT_EQ(*value["k7"], JSONValue("last"));
    EXPECT_EQ(*value["k20000"], JSONValue(20000));
    EXPECT_TRUE(std::is_sorted(members.begin(), members.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
}

} // namespace
} // namespace obrisk
