#pragma once

// The picture quality control's row as pieces placed from its left edge, and how the row moves
// from one link state to the next: pieces that stay slide to their new places, pieces that change
// cross-fade, and the bitrate's digits that change roll in the way the number went (up from below
// when it rose, down from above when it fell). The control comes and goes fading, growing from 0.9
// about its centre. Every change runs on the gentle spring; under reduced motion it is linear in
// 0.12 s and nothing slides, rolls or grows: pieces only fade.
//
//   QualityRow::Row before = QualityRow::layout(oldState, measure), after = QualityRow::layout(newState,
//   measure); for (const QualityRow::Drawn& piece : QualityRow::between(before, after, 0.4,
//   QualityRow::rollOf(oldState, newState), false)) { ... }
//
// Pure functions; no Qt.

#include "App/Kit/Look/StageMotion.h"
#include "Devices/Contract/DeviceBackend.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace obrisk::QualityRow {

inline constexpr StageMotion::Spring spring = StageMotion::gentle;
inline constexpr StageMotion::Transition presence = StageMotion::scaled(0.9);

inline constexpr double height = 36;
inline constexpr double sidePadding = 10;
inline constexpr double gap = 4;
inline constexpr double dialSize = 11;
inline constexpr double linkSize = 10;
// How far a changing digit travels as it rolls in or out.
inline constexpr double rollDistance = 8;

struct Piece {
    enum class Kind : std::uint8_t {
        dial, // the "dial.medium" symbol
        link, // the connection's symbol
        mode, // the mode's title
        digit, // one character of the bitrate's number
        unit, // the " Mbps" after it
    };
    Kind kind = Kind::dial;
    int slot = 0; // which character of the number, for digits
    std::string content;
    double x = 0;
    bool operator==(const Piece&) const = default;
};

struct Row {
    std::vector<Piece> pieces;
    double width = 0; // padding included
};

// The advance of a text in the font its piece is drawn in (mode, digit or unit).
using Measure = std::function<double(Piece::Kind, const std::string&)>;
Row layout(const LinkState& state, const Measure& measure);

enum class Roll : std::uint8_t { up, down };
// Up when the bitrate rose (or stayed), down when it fell.
Roll rollOf(const LinkState& from, const LinkState& to);

struct Drawn {
    Piece piece;
    double x = 0;
    double y = 0; // offset from the row's middle line, in points (positive: lower)
    double opacity = 1;
};
// The row `progress` of the way (0..1, a spring may overshoot) from `from` to `to`.
std::vector<Drawn> between(const Row& from, const Row& to, double progress, Roll roll, bool reducedMotion);
double widthBetween(const Row& from, const Row& to, double progress);

} // namespace obrisk::QualityRow
