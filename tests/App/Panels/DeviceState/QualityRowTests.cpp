// The quality control's row between two link states: what stays slides, what changes fades, and
// changed bitrate digits roll the way the number went; reduced motion only fades.

#include "App/Panels/DeviceState/QualityRow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>

namespace obrisk {
namespace {

using QualityRow::Drawn;
using QualityRow::Piece;
using QualityRow::Roll;
using Kind = QualityRow::Piece::Kind;

// Every character 6 points wide in the digits' font, 5 in the others.
QualityRow::Row rowOf(const LinkState& state) {
    return QualityRow::layout(state, [](Kind kind, const std::string& text) {
        return static_cast<double>(text.size()) * (kind == Kind::digit ? 6 : 5);
    });
}

std::optional<Drawn> find(const std::vector<Drawn>& drawn, Kind kind, const std::string& content,
                          int slot = 0) {
    for (const Drawn& piece : drawn) {
        if (piece.piece.kind == kind && piece.piece.content == content && piece.piece.slot == slot) {
            return piece;
        }
    }
    return std::nullopt;
}

TEST(QualityRow, PlacesTheDialTheLinkTheModeEachDigitAndTheUnit) {
    QualityRow::Row wifi = rowOf({"Wi-Fi", 12'345'678, "Auto"});
    std::vector<Piece> expected{
        {Kind::dial, 0, "dial.medium", 10}, {Kind::link, 0, "wifi", 25},  {Kind::mode, 0, "Auto", 39},
        {Kind::digit, 0, "1", 63},          {Kind::digit, 1, "2", 69},    {Kind::digit, 2, ".", 75},
        {Kind::digit, 3, "3", 81},          {Kind::unit, 0, " Mbps", 87},
    };
    EXPECT_EQ(wifi.pieces, expected);
    EXPECT_DOUBLE_EQ(wifi.width, 87 + 25 + 10);

    QualityRow::Row unknown = rowOf({std::nullopt, 8'000'000, "Low"});
    ASSERT_EQ(unknown.pieces.size(), 4u) << "no link symbol while the link is unknown";
    EXPECT_EQ(unknown.pieces[1], (Piece{Kind::mode, 0, "Low", 25}));
    EXPECT_EQ(unknown.pieces[2], (Piece{Kind::digit, 0, "8", 44}));
}

// 8 Mbps rising to 12.3 Mbps, half way: the changed first digit and the new ones come up from below
// as the old digit leaves upwards; the unit slides right; the mode, unchanged, stays put.
TEST(QualityRow, ChangedDigitsRollTheWayTheNumberWentAndTheRestSlides) {
    LinkState low{"USB", 8'000'000, "Auto"};
    LinkState high{"USB", 12'300'000, "Auto"};
    QualityRow::Row from = rowOf(low);
    QualityRow::Row to = rowOf(high);
    ASSERT_EQ(QualityRow::rollOf(low, high), Roll::up);
    ASSERT_EQ(QualityRow::rollOf(high, low), Roll::down);

    struct Case {
        const char* name;
        const QualityRow::Row& from;
        const QualityRow::Row& to;
        Roll roll;
        bool reduced;
        double newY; // the incoming first digit
        double oldY; // the outgoing first digit
        double unitX;
    };
    const Case cases[] = {
        {"rising", from, to, Roll::up, false, 4, -4, (69 + 87) / 2.0},
        {"falling", to, from, Roll::down, false, -4, 4, (87 + 69) / 2.0},
        {"rising, reduced motion", from, to, Roll::up, true, 0, 0, 87},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Drawn> drawn = QualityRow::between(c.from, c.to, 0.5, c.roll, c.reduced);
        const std::string& incoming = c.to.pieces[3].content;
        const std::string& outgoing = c.from.pieces[3].content;
        auto in = find(drawn, Kind::digit, incoming);
        auto out = find(drawn, Kind::digit, outgoing);
        ASSERT_TRUE(in && out);
        EXPECT_DOUBLE_EQ(in->y, c.newY);
        EXPECT_DOUBLE_EQ(in->opacity, 0.5);
        EXPECT_DOUBLE_EQ(out->y, c.oldY);
        EXPECT_DOUBLE_EQ(out->opacity, 0.5);
        auto unit = find(drawn, Kind::unit, " Mbps");
        ASSERT_TRUE(unit);
        EXPECT_DOUBLE_EQ(unit->x, c.unitX);
        EXPECT_DOUBLE_EQ(unit->opacity, 1);
        auto mode = find(drawn, Kind::mode, "Auto");
        ASSERT_TRUE(mode);
        EXPECT_EQ(mode->y, 0);
        EXPECT_EQ(mode->opacity, 1);
        EXPECT_EQ(std::count_if(drawn.begin(), drawn.end(),
                                [](const Drawn& d) { return d.piece.kind == Kind::mode; }),
                  1);
    }
    EXPECT_DOUBLE_EQ(QualityRow::widthBetween(from, to, 0.5), (from.width + to.width) / 2);
}

// A new mode and link cross-fade in place; a digit that stays (the 2 of 20 and 25) does not move;
// at rest only the new row is drawn, and a spring's overshoot never pushes an opacity out of 0..1.
TEST(QualityRow, ChangedPiecesCrossFadeAndTheEndsAreTheRowsThemselves) {
    QualityRow::Row from = rowOf({"USB", 20'000'000, "High"});
    QualityRow::Row to = rowOf({"Wi-Fi", 25'000'000, "Auto"});
    std::vector<Drawn> half = QualityRow::between(from, to, 0.5, Roll::up, false);
    for (auto [kind, content, opacity] :
         {std::tuple{Kind::mode, "High", 0.5}, std::tuple{Kind::mode, "Auto", 0.5},
          std::tuple{Kind::link, "wifi", 0.5}, std::tuple{Kind::link, "cable.connector.horizontal", 0.5}}) {
        SCOPED_TRACE(content);
        auto piece = find(half, kind, content);
        ASSERT_TRUE(piece);
        EXPECT_EQ(piece->y, 0) << "only digits roll";
        EXPECT_DOUBLE_EQ(piece->opacity, opacity);
    }
    auto two = find(half, Kind::digit, "2");
    ASSERT_TRUE(two);
    EXPECT_DOUBLE_EQ(two->x, to.pieces[3].x);
    EXPECT_EQ(two->y, 0);

    for (double end : {1.0, 1.04}) {
        std::vector<Drawn> rest = QualityRow::between(from, to, end, Roll::up, false);
        for (const Drawn& piece : rest) {
            EXPECT_GE(piece.opacity, 0);
            EXPECT_LE(piece.opacity, 1);
        }
        int visible = static_cast<int>(
            std::count_if(rest.begin(), rest.end(), [](const Drawn& d) { return d.opacity > 0; }));
        EXPECT_EQ(visible, static_cast<int>(to.pieces.size()));
    }
    std::vector<Drawn> start = QualityRow::between(from, to, 0, Roll::up, false);
    for (const Piece& piece : from.pieces) {
        auto drawn = find(start, piece.kind, piece.content, piece.slot);
        ASSERT_TRUE(drawn);
        EXPECT_EQ(drawn->x, piece.x);
        EXPECT_EQ(drawn->y, 0);
        EXPECT_EQ(drawn->opacity, 1);
    }
}

} // namespace
} // namespace obrisk
