/*
 * Draws the layout grid and the rulers with their crosshair and readout, taking positions from
 * GridGeometry. Update does the costly work, such as rebuilding paths and ruler pictures, and only
 * when forced. The crosshair goes through follow instead, which moves existing layers on each
 * pointer change. Follow relies on an earlier forced update for the crosshair's thickness and
 * length and for the root's opacity.
 */
#include "App/Studio/Overlay/MeasureLayers.h"

#include "App/Studio/Overlay/GridGeometry.h"

namespace obrisk {

namespace {

LayerColor withAlpha(LayerColor colour, double alpha) {
    colour.alpha = alpha;
    return colour;
}

std::shared_ptr<OverlayLayer> hiddenLayer() {
    auto layer = OverlayLayer::make();
    layer->setValue(LayerKey::opacity, 0);
    return layer;
}

} // namespace

GridLayers::GridLayers() : root(hiddenLayer()), minor(OverlayLayer::make()), major(OverlayLayer::make()) {
    minor->stroke = withAlpha(overlayPink, 0.18);
    minor->lineWidth = 0.5;
    major->stroke = withAlpha(overlayPink, 0.42);
    major->lineWidth = 0.75;
    // The major lines lie on top.
    root->add(minor);
    root->add(major);
}

void GridLayers::update(const OverlayState& state, const LayerRect& rect, bool force,
                        LayerMotion::Motion& motion) {
    // A changed state or rect has no effect without force, so the caller must force an update
    // whenever the grid setting, step, metrics or rect changes.
    if (!force) {
        return;
    }
    // Started before the early return below, so that switching the grid off still fades it.
    LayerMotion::animate(*root, LayerKey::opacity, state.showsGrid ? 1 : 0, LayerMotion::Token::gentle, 0,
                         motion);
    if (!state.showsGrid || !state.metrics) {
        return; // fades out with its last lines
    }
    // The root carries the rect's origin; its children and all line positions start from 0, 0.
    root->frame = rect;
    minor->frame = major->frame = {0, 0, rect.width, rect.height};
    std::vector<LayerSegment> minorLines;
    std::vector<LayerSegment> majorLines;
    // The step is in device units: 8 units on a screen 393 units wide, drawn over 786 points, puts
    // a vertical line every 16 points.
    for (const GridGeometry::Line& line :
         GridGeometry::lines(state.metrics->unitWidth(), state.gridStep, rect.width)) {
        (line.major ? majorLines : minorLines).push_back({line.position, 0, line.position, rect.height});
    }
    for (const GridGeometry::Line& line :
         GridGeometry::lines(state.metrics->unitHeight(), state.gridStep, rect.height)) {
        (line.major ? majorLines : minorLines).push_back({0, line.position, rect.width, line.position});
    }
    // Both paths are replaced whole, so lines from an earlier step or size cannot remain.
    minor->path = std::move(minorLines);
    major->path = std::move(majorLines);
}

RulerLayers::RulerLayers(Draw draw)
    : root(hiddenLayer()), top(OverlayLayer::make()), left(OverlayLayer::make()), crossX(hiddenLayer()),
      crossY(hiddenLayer()), readout(hiddenLayer()), draw_(std::move(draw)) {
    crossX->background = overlayPink;
    crossY->background = overlayPink;
    readout->background = LayerColor{0, 0, 0, 0.72};
    readout->cornerRadius = 5;
    readout->fontSize = 11;
    readout->frame.height = GridGeometry::readoutHeight;
    for (const auto& layer : {top, left, crossX, crossY, readout}) {
        root->add(layer);
    }
}

void RulerLayers::update(const OverlayState& state, const LayerRect& rect, double scale, bool force,
                         LayerMotion::Motion& motion) {
    if (!force) {
        return;
    }
    LayerMotion::animate(*root, LayerKey::opacity, state.showsRulers ? 1 : 0, LayerMotion::Token::gentle, 0,
                         motion);
    // When the rulers are switched off, the last pictures and frames stay in place for the fade.
    if (!state.metrics || !state.showsRulers) {
        return;
    }
    root->frame = rect;
    readout->contentsScale = scale;
    constexpr double thick = GridGeometry::rulerThickness;
    top->frame = {0, 0, rect.width, thick};
    left->frame = {0, 0, thick, rect.height};
    // Without a draw function the strips still get their frames but no new pictures. The last
    // argument is false for the top ruler and true for the left one.
    if (draw_) {
        top->contents = draw_(state.metrics->unitWidth(), rect.width, scale, false);
        left->contents = draw_(state.metrics->unitHeight(), rect.height, scale, true);
    }
    top->contentsScale = left->contentsScale = scale;
    // Full-length hairlines whose place along the moving axis is set by follow, which reads these
    // widths and heights to centre them.
    crossX->frame = {0, 0, 0.5, rect.height};
    crossY->frame = {0, 0, rect.width, 0.5};
}

void RulerLayers::follow(std::optional<UnitPoint> pointer, const LayerRect& rect,
                         const std::optional<studio::ScreenMetrics>& metrics) {
    // This is the model opacity, already 0 when the rulers begin to fade, so the crosshair goes at
    // the next pointer change without waiting for the fade.
    if (!pointer || !metrics || root->value(LayerKey::opacity) <= 0) {
        hideCrosshair();
        return;
    }
    double w = rect.width;
    double h = rect.height;
    // Centred on the pointer: at 0.5 of 400 points the line starts at 199.75. Only the origin
    // changes here; the size stays as update left it.
    crossX->frame.x = w * pointer->x - crossX->frame.width / 2;
    crossX->frame.y = h * 0.5 - crossX->frame.height / 2;
    crossY->frame.x = w * 0.5 - crossY->frame.width / 2;
    crossY->frame.y = h * pointer->y - crossY->frame.height / 2;
    std::string text = GridGeometry::readoutText(*pointer, *metrics);
    readout->text = text;
    readout->frame = GridGeometry::readoutFrame(*pointer, w, h, text);
    for (const auto& layer : {crossX, crossY, readout}) {
        // Any running fade is dropped first, so the crosshair shows at full strength at once and
        // keeps up with the pointer.
        layer->removeAnimation(LayerKey::opacity);
        layer->setValue(LayerKey::opacity, 1);
    }
}

// Hides at once, without a fade, and can be called repeatedly; the layers stay in the tree for the
// next follow.
void RulerLayers::hideCrosshair() {
    for (const auto& layer : {crossX, crossY, readout}) {
        layer->removeAnimation(LayerKey::opacity);
        layer->setValue(LayerKey::opacity, 0);
    }
}

} // namespace obrisk
