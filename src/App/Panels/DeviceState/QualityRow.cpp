#include "App/Panels/DeviceState/QualityRow.h"

#include "App/Panels/DeviceState/PictureQuality.h"

#include <algorithm>

namespace obrisk::QualityRow {

Row layout(const LinkState& state, const Measure& measure) {
    Row row;
    double x = sidePadding;
    row.pieces.push_back(
        {.kind = Piece::Kind::dial, .content = std::string(PictureQuality::dialSymbol), .x = x});
    x += dialSize + gap;
    if (std::optional<std::string> symbol = PictureQuality::connectionSymbol(state)) {
        row.pieces.push_back({.kind = Piece::Kind::link, .content = *symbol, .x = x});
        x += linkSize + gap;
    }
    row.pieces.push_back({.kind = Piece::Kind::mode, .content = state.mode, .x = x});
    x += measure(Piece::Kind::mode, state.mode) + gap;
    std::string label = state.bitrateLabel().value_or("");
    std::size_t space = label.find(' ');
    std::string number = label.substr(0, space);
    std::string unit = space == std::string::npos ? std::string() : label.substr(space);
    for (std::size_t i = 0; i < number.size(); ++i) {
        std::string character(1, number[i]);
        row.pieces.push_back(
            {.kind = Piece::Kind::digit, .slot = static_cast<int>(i), .content = character, .x = x});
        x += measure(Piece::Kind::digit, character);
    }
    row.pieces.push_back({.kind = Piece::Kind::unit, .content = unit, .x = x});
    x += measure(Piece::Kind::unit, unit);
    row.width = x + sidePadding;
    return row;
}

Roll rollOf(const LinkState& from, const LinkState& to) {
    return to.bitrate.value_or(0) < from.bitrate.value_or(0) ? Roll::down : Roll::up;
}

namespace {

bool sameSlot(const Piece& a, const Piece& b) {
    return a.kind == b.kind && a.slot == b.slot;
}

const Piece* counterpart(const Piece& piece, const Row& row) {
    auto found = std::find_if(row.pieces.begin(), row.pieces.end(),
                              [&](const Piece& other) { return sameSlot(piece, other); });
    return found == row.pieces.end() ? nullptr : &*found;
}

} // namespace

std::vector<Drawn> between(const Row& from, const Row& to, double progress, Roll roll, bool reducedMotion) {
    double in = std::clamp(progress, 0.0, 1.0);
    // Rising numbers come up from below and leave upwards; falling ones the other way.
    double direction = roll == Roll::up ? 1 : -1;
    std::vector<Drawn> drawn;
    for (const Piece& piece : to.pieces) {
        const Piece* before = counterpart(piece, from);
        if (before != nullptr && before->content == piece.content) {
            // It stays: it slides to its new place (or is simply there, under reduced motion).
            double x = reducedMotion ? piece.x : before->x + (piece.x - before->x) * progress;
            drawn.push_back({piece, x, 0, 1});
            continue;
        }
        bool rolls = piece.kind == Piece::Kind::digit && !reducedMotion;
        drawn.push_back({piece, piece.x, rolls ? direction * rollDistance * (1 - progress) : 0, in});
    }
    for (const Piece& piece : from.pieces) {
        const Piece* after = counterpart(piece, to);
        if (after != nullptr && after->content == piece.content) {
            continue;
        }
        bool rolls = piece.kind == Piece::Kind::digit && !reducedMotion;
        drawn.push_back({piece, piece.x, rolls ? -direction * rollDistance * progress : 0, 1 - in});
    }
    return drawn;
}

double widthBetween(const Row& from, const Row& to, double progress) {
    return from.width + (to.width - from.width) * progress;
}

} // namespace obrisk::QualityRow
