/*
 * Checks how comma-separated byte counts of processes are read, one line at a time and as text
 * arriving in pieces. The line and total checks call static functions; the others feed a parser
 * that keeps the unfinished line and the sample being collected from call to call. A header line
 * closes a sample, so a result can be read only after the header that follows its rows.
 */
#include "App/Status/NettopParser.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

const std::string header = ",bytes_in,bytes_out,\n";

TEST(NettopParser, ReadsProcessLines) {
    using Row = std::optional<std::pair<std::int32_t, NetworkBytes>>;
    struct Case {
        const char* line;
        Row expected;
    };
    // The counts are taken from the right and the pid from behind the last dot, so the name in
    // front may itself hold commas and dots. The closing comma may be missing but not doubled. The
    // limits are exact: 2147483648 is one more than a signed 32-bit pid can hold.
    const Case cases[] = {
        {"curl.4242,10,20,", std::pair{4242, NetworkBytes{10, 20}}},
        {"curl.4242,10,20", std::pair{4242, NetworkBytes{10, 20}}},
        {"my,app.v2.123,5,6,", std::pair{123, NetworkBytes{5, 6}}},
        {"a.+7,+1,+2,", std::pair{7, NetworkBytes{1, 2}}},
        {"a.-3,0,0,", std::pair{-3, NetworkBytes{0, 0}}},
        {"a.1,18446744073709551615,0,", std::pair{1, NetworkBytes{UINT64_MAX, 0}}},
        {"noStop,5,6,", std::nullopt},
        {"name.,5,6,", std::nullopt},
        {"name.12x,5,6,", std::nullopt},
        {"name.2147483648,5,6,", std::nullopt},
        {"a.1,5,", std::nullopt},
        {"5,6,", std::nullopt},
        {"a.1,5,6,,", std::nullopt},
        {"a.1, 5,6,", std::nullopt},
        {"a.1,-5,6,", std::nullopt},
        {"a.1,+,6,", std::nullopt},
        {"a.1,18446744073709551616,6,", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NettopParser::row(c.line), c.expected) << c.line;
    }
}

TEST(NettopParser, DeliversEachSampleWhenTheNextBeginsAndDropsTheFirst) {
    NettopParser parser;
    // The second header closes the sample with 10 and 20, the third closes the one where 30 and 40
    // replaced 1 and 1.
    std::vector<NetworkBlock> blocks =
        parser.feed("stray.9,1,1,\n" + header + "p.1,10,20,\n" + header + "p.1,1,1,\np.1,30,40,\n" + header);
    ASSERT_EQ(blocks.size(), 1u) << "the first sample counts from nothing and is dropped";
    EXPECT_EQ(blocks[0], (NetworkBlock{{1, {30, 40}}})) << "a later line for a pid replaces the earlier";

    blocks = parser.feed(header);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(blocks[0].empty()) << "two headers with nothing between deliver an empty sample";
    EXPECT_TRUE(parser.feed("p.1,5,5,\n").empty()) << "the sample being collected waits for its end";

    NettopParser fresh;
    EXPECT_TRUE(fresh.feed("p.1,1,1,\n" + header + header + "junk\n").empty())
        << "lines before the first header are ignored";
}

TEST(NettopParser, JoinsLinesSplitAcrossReadsAndIgnoresCarriageReturns) {
    // What the helper writes through a terminal: every line ends in a carriage return.
    const std::string output = ",bytes_in,bytes_out,\r\na.1,0,0,\r\n,bytes_in,bytes_out,\r\n"
                               "app.77,1234,5678,\r\nother.8,1,2,\r\n,bytes_in,bytes_out,\r\n";
    // The cuts at 0 and at the full length feed an empty piece, and some cuts fall between a
    // carriage return and its newline.
    for (std::size_t cut = 0; cut <= output.size(); ++cut) {
        NettopParser parser;
        std::vector<NetworkBlock> blocks = parser.feed(output.substr(0, cut));
        for (NetworkBlock& block : parser.feed(output.substr(cut))) {
            blocks.push_back(std::move(block));
        }
        ASSERT_EQ(blocks.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(blocks[0], (NetworkBlock{{77, {1234, 5678}}, {8, {1, 2}}})) << "cut at " << cut;
    }
}

TEST(NettopParser, DropsOverLongLinesWholeAndKeepsReading) {
    NettopParser parser;
    // The first of the two headers opens the sample that gets dropped, the second opens the one
    // the rows below land in.
    parser.feed(header + header);
    const std::string longName(NettopParser::longestLine, 'x');
    // A line too long arriving whole, and one growing piece by piece until it is too long: both
    // go, and the line after each is read as usual.
    parser.feed(longName + ".5,1,1,\nkept.6,2,2,\n");
    for (int i = 0; i < 100; ++i) {
        parser.feed(longName);
    }
    // The start of this text still belongs to the discarded line, so pid 7 must not show up.
    parser.feed(".7,3,3,\r\nkept.8,4,4,\n");
    std::vector<NetworkBlock> blocks = parser.feed(header);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], (NetworkBlock{{6, {2, 2}}, {8, {4, 4}}}));

    // The ending is seven characters, which makes the line exactly as long as allowed, not
    // counting its carriage return.
    const std::string fits = std::string(NettopParser::longestLine - 7, 'y') + ".9,5,5,";
    ASSERT_EQ(fits.size(), NettopParser::longestLine);
    parser.feed(fits.substr(0, 100));
    parser.feed(fits.substr(100) + "\r\n");
    blocks = parser.feed(header);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], (NetworkBlock{{9, {5, 5}}})) << "a line of the longest length is still read";
}

TEST(NettopParser, TotalsTheProcessesAsked) {
    const NetworkBlock block{{1, {10, 1}}, {2, {20, 2}}, {3, {30, 3}}};
    // Pid 99 has no entry and adds nothing, which leaves 10 + 30 and 1 + 3.
    EXPECT_EQ(NettopParser::total(block, {1, 3, 99}), (NetworkBytes{40, 4}));
    EXPECT_EQ(NettopParser::total(block, {98, 99}), (NetworkBytes{0, 0}));
    EXPECT_EQ(NettopParser::total(block, {}), (NetworkBytes{0, 0}));
}

} // namespace
} // namespace obrisk
