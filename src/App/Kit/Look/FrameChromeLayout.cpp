#include "App/Kit/Look/FrameChromeLayout.h"

#include <algorithm>

namespace obrisk {

namespace {

constexpr ChromeGrey chromeClear{0, 0};

// Gradient directions in unit space (origin top left).
constexpr ShellPoint chromeTopLeft{0, 0};
constexpr ShellPoint chromeBottomRight{1, 1};

const std::vector<ChromeStop>& metalStops() {
    static const std::vector<ChromeStop> stops{
        {{0.80, 1}, 0}, {{0.66, 1}, 0.22}, {{0.58, 1}, 0.5}, {{0.52, 1}, 0.8}, {{0.46, 1}, 1.0}};
    return stops;
}

const std::vector<ChromeStop>& barrelStops() {
    static const std::vector<ChromeStop> stops{
        {{0.10, 1}, 0}, {{0.34, 1}, 0.22}, {{0.50, 1}, 0.42}, {{0.26, 1}, 0.62}, {{0.08, 1}, 1.0}};
    return stops;
}

ChromePiece chromeGradient(const ShellRect& rect, std::vector<ChromeStop> stops, ShellPoint start,
                           ShellPoint end, double corner = 0) {
    ChromePiece piece;
    piece.kind = ChromePiece::Kind::gradient;
    piece.rect = rect;
    piece.stops = std::move(stops);
    piece.start = start;
    piece.end = end;
    piece.cornerRadius = corner;
    return piece;
}

ChromePiece chromeSolid(const ShellRect& rect, ChromeGrey fill, double corner = 0) {
    ChromePiece piece;
    piece.kind = ChromePiece::Kind::solid;
    piece.rect = rect;
    piece.fill = fill;
    piece.cornerRadius = corner;
    return piece;
}

ChromePiece chromeRing(const ShellRect& body, double inset, double radius, double width,
                       std::vector<ChromeStop> stops, ShellPoint start, ShellPoint end) {
    ChromePiece piece = chromeGradient(body, std::move(stops), start, end);
    piece.kind = ChromePiece::Kind::ring;
    piece.ring = body.insetBy(inset, inset);
    piece.ringRadius = std::max(radius, 0.0);
    piece.ringWidth = width;
    return piece;
}

ChromePiece chromeScrew(ShellPoint centre) {
    ChromePiece dot = chromeSolid(ShellRect::around(centre, {1.5, 1.5}), {0.05, 1}, 0.75);
    dot.borderWidth = 0.5;
    dot.border = {1.0, 0.22};
    return dot;
}

} // namespace

void FrameChromeLayout::setSkin(const DeviceFrameSkin& skin) {
    if (skin == skin_) {
        return;
    }
    skin_ = skin;
    lastKey_.clear();
}

bool FrameChromeLayout::update(const ShellRect& screen, double radius) {
    frame_ = screen.insetBy(-margin, -margin);
    ShellRect box = bounds();
    outer_ = radius + margin - skin_.inset;
    glassRadius_ = outer_ - skin_.rim;
    body_ = box.insetBy(skin_.inset, skin_.inset);
    glass_ = body_.insetBy(skin_.rim, skin_.rim);
    lip_ = box.insetBy(margin - 1, margin - 1);
    lipRadius_ = radius + 1;

    std::vector<double> key{box.width, box.height, radius, screen.width, screen.height};
    if (key == lastKey_) {
        return false;
    }
    lastKey_ = std::move(key);
    nubs_.clear();
    for (const DeviceFrameSkin::Nub& each : skin_.nubs) {
        std::vector<ChromePiece> pieces = nub(each, body_);
        nubs_.insert(nubs_.end(), pieces.begin(), pieces.end());
    }
    rims_ = rim(body_, outer_, skin_.rim, glassRadius_);
    if (skin_.hinge) {
        std::vector<ChromePiece> pieces = hinge(box, screen, outer_);
        rims_.insert(rims_.end(), pieces.begin(), pieces.end());
    }
    return true;
}

std::vector<ChromePiece> FrameChromeLayout::pieces() const {
    std::vector<ChromePiece> all = nubs_;
    all.push_back(chromeGradient(body_, metalStops(), chromeTopLeft, chromeBottomRight, outer_));
    all.push_back(chromeSolid(glass_, {0.025, 1}, glassRadius_));
    all.push_back(chromeGradient(glass_, {{{1.0, 0.07}, 0}, {chromeClear, 0.45}}, chromeTopLeft,
                                 chromeBottomRight, glassRadius_));
    all.insert(all.end(), rims_.begin(), rims_.end());
    all.push_back(chromeSolid(lip_, {0, 1}, lipRadius_));
    return all;
}

std::vector<ChromePiece> FrameChromeLayout::nub(const DeviceFrameSkin::Nub& nub, const ShellRect& body) {
    using Edge = DeviceFrameSkin::Edge;
    bool sideways = nub.edge == Edge::left || nub.edge == Edge::right;
    double edgeLength = sideways ? body.height : body.width;
    double length = std::max(edgeLength * nub.length, smallestNub);
    double thickness = nub.proud + 0.5; // overlaps the body by half a point
    double along = sideways ? body.minY() + body.height * nub.center : body.minX() + body.width * nub.center;
    ShellRect rect;
    ShellPoint start;
    ShellPoint end;
    switch (nub.edge) {
    case Edge::left:
        rect = {body.minX() - nub.proud, along - length / 2, thickness, length};
        start = {0, 0.5};
        end = {1, 0.5};
        break;
    case Edge::right:
        rect = {body.maxX() - 0.5, along - length / 2, thickness, length};
        start = {1, 0.5};
        end = {0, 0.5};
        break;
    case Edge::top:
        rect = {along - length / 2, body.minY() - nub.proud, length, thickness};
        start = {0.5, 0};
        end = {0.5, 1};
        break;
    case Edge::bottom:
        rect = {along - length / 2, body.maxY() - 0.5, length, thickness};
        start = {0.5, 1};
        end = {0.5, 0};
        break;
    }
    bool crown = nub.shape == DeviceFrameSkin::Shape::crown;
    ChromePiece button = chromeGradient(
        rect, {{{crown ? 0.70 : 0.68, 1}, 0}, {{crown ? 0.54 : 0.52, 1}, 0.45}, {{0.40, 1}, 1.0}}, start, end,
        crown ? 1.5 : thickness / 2);
    button.borderWidth = 0.5;
    button.border = {0, 0.3};
    button.shadow = true;
    std::vector<ChromePiece> pieces{button};
    if (crown) {
        // Counted up from the foot of the crown: each dark line sits just above its sixth, its
        // light line just below.
        for (int i = 1; i <= 5; ++i) {
            ShellRect groove{rect.minX() + 0.75, rect.maxY() - rect.height * i / 6 - 0.5, thickness - 1.5,
                             0.5};
            pieces.push_back(chromeSolid(groove, {0, 0.45}));
            pieces.push_back(chromeSolid(groove.offsetBy(0, 0.5), {1.0, 0.18}));
        }
    }
    return pieces;
}

std::vector<ChromePiece> FrameChromeLayout::rim(const ShellRect& body, double corner, double rim,
                                                double glassRadius) {
    ShellPoint top{0.5, 0};
    ShellPoint bottom{0.5, 1};
    return {
        chromeRing(body, 0.25, corner - 0.25, 0.5, {{{0, 0.35}, 0}, {{0, 0.5}, 1}}, top, bottom),
        chromeRing(body, 0.9, corner - 0.9, 0.6,
                   {{{1, 0.6}, 0}, {{1, 0.2}, 0.3}, {chromeClear, 0.6}, {{1, 0.08}, 1}}, chromeTopLeft,
                   chromeBottomRight),
        chromeRing(body, rim - 0.25, glassRadius + 0.25, 0.5, {{{0, 0.55}, 0}, {{0, 0.75}, 1}}, top, bottom),
        chromeRing(body, rim + 0.5, glassRadius - 0.5, 0.5,
                   {{{1, 0.1}, 0}, {chromeClear, 0.5}, {{1, 0.04}, 1}}, chromeTopLeft, chromeBottomRight),
    };
}

std::vector<ChromePiece> FrameChromeLayout::hinge(const ShellRect& bounds, const ShellRect& screen,
                                                  double corner) {
    std::vector<ChromePiece> pieces;
    if (screen.height > 0 && screen.width / screen.height < 0.6) {
        // The folded device: a spine along the left edge and a seam along the right.
        ShellRect span{bounds.minX(), bounds.minY() + corner, bounds.width, bounds.height - 2 * corner};
        pieces.push_back(
            chromeGradient({0, span.minY(), 4.5, span.height}, barrelStops(), {0, 0.5}, {1, 0.5}));
        pieces.push_back(chromeSolid({4.5, span.minY(), 0.5, span.height}, {0, 0.6}));
        // The cross lines stand 6 % in from the spine's foot and from its head, just above each mark.
        pieces.push_back(chromeSolid({0, span.maxY() - span.height * 0.06 - 0.5, 4.5, 0.5}, {0, 0.5}));
        pieces.push_back(chromeSolid({0, span.maxY() - span.height * 0.94 - 0.5, 4.5, 0.5}, {0, 0.5}));
        pieces.push_back(chromeSolid({bounds.maxX() - 3.5, span.minY(), 0.5, span.height}, {0, 0.5}));
        pieces.push_back(chromeSolid({bounds.maxX() - 3, span.minY(), 0.5, span.height}, {1.0, 0.1}));
        return pieces;
    }
    // The opened device: two barrels where the fold meets the body's edges, the near one first.
    bool upright = screen.width <= screen.height;
    double k = std::clamp((upright ? bounds.width : bounds.height) * 0.035, 10.0, 18.0);
    std::vector<ShellRect> barrels;
    if (upright) {
        barrels = {{bounds.midX() - k / 2, bounds.maxY() - 6, k, 6}, {bounds.midX() - k / 2, 0, k, 6}};
    } else {
        barrels = {{0, bounds.midY() - k / 2, 6, k}, {bounds.maxX() - 6, bounds.midY() - k / 2, 6, k}};
    }
    for (const ShellRect& barrel : barrels) {
        if (upright) {
            pieces.push_back(chromeGradient(barrel, barrelStops(), {0, 0.5}, {1, 0.5}));
            pieces.push_back(chromeSolid({barrel.minX() - 0.25, barrel.minY(), 0.5, 6}, {0, 0.6}));
            pieces.push_back(chromeSolid({barrel.minX() + k - 0.25, barrel.minY(), 0.5, 6}, {0, 0.6}));
            pieces.push_back(chromeScrew({barrel.minX() - 4, barrel.midY()}));
            pieces.push_back(chromeScrew({barrel.minX() + k + 4, barrel.midY()}));
        } else {
            pieces.push_back(chromeGradient(barrel, barrelStops(), {0.5, 0}, {0.5, 1}));
            pieces.push_back(chromeSolid({barrel.minX(), barrel.minY() - 0.25, 6, 0.5}, {0, 0.6}));
            pieces.push_back(chromeSolid({barrel.minX(), barrel.minY() + k - 0.25, 6, 0.5}, {0, 0.6}));
            pieces.push_back(chromeScrew({barrel.midX(), barrel.minY() - 4}));
            pieces.push_back(chromeScrew({barrel.midX(), barrel.minY() + k + 4}));
        }
    }
    return pieces;
}

} // namespace obrisk
