#pragma once

// The layers the design overlays draw with: a small tree of rectangles over the device picture,
// each with an opacity, a scale about its centre, a fill, a stroked path, a picture or a line of
// text, and explicit animations of its numeric properties. A layer keeps two values of each
// animated property: the model value, set at once and read by geometry and later changes, and what
// is on screen at a moment (the presentation value), which a running animation moves from where it
// was towards the model value. The toolkit side paints the tree as it is at a moment; nothing here
// knows the toolkit.
//
//   auto root = OverlayLayer::make();
//   auto grid = OverlayLayer::make();
//   root->add(grid);
//   grid->frame = {0, 0, 393, 852};
//   LayerMotion::animate(*grid, LayerKey::opacity, 1, LayerMotion::Token::gentle, 0, motion);
//   double shown = grid->presented(LayerKey::opacity, motion.now());   // 0 ... 1 as it springs in
//
// Main thread only.

#include "App/Kit/Look/Spring.h"
#include "Platform/Image/RasterImage.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

// The animatable numbers of a layer.
enum class LayerKey : std::uint8_t { opacity, scale, strokeEnd };

struct LayerRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const LayerRect&) const = default;
};

struct LayerColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const LayerColor&) const = default;
};

struct LayerSegment {
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    bool operator==(const LayerSegment&) const = default;
};

// A soft shadow under a layer's shape: the frame rounded by `cornerRadius` (the shape its content
// shows, which may be rounder than the layer's own corners), blurred over `radius` points and moved
// by the offset.
struct LayerShadow {
    double opacity = 0;
    double radius = 3;
    double offsetX = 0;
    double offsetY = 0;
    double cornerRadius = 0;
    bool operator==(const LayerShadow&) const = default;
};

// One explicit animation of a key: from a value (none: from the model value as it was when it was
// added) to a value, along a spring or linearly, starting at `begin` (seconds of the motion clock);
// before it begins it shows its start value (the backwards fill).
struct LayerAnimation {
    std::optional<double> from;
    double to = 0;
    double begin = 0;
    double duration = 0;
    // No spring: linear over the duration.
    std::optional<Spring> spring;
    double fallbackFrom = 0; // the model value when it was added, for an animation without `from`

    // The value at `time` (seconds); past the end it is `to`.
    double valueAt(double time) const;
    bool finishedAt(double time) const { return time >= begin + duration; }
};

class OverlayLayer : public std::enable_shared_from_this<OverlayLayer> {
public:
    static std::shared_ptr<OverlayLayer> make() { return std::make_shared<OverlayLayer>(); }

    // Geometry, in the superlayer's coordinates (top-left origin, y down).
    LayerRect frame;
    // Look.
    std::optional<LayerColor> background;
    double cornerRadius = 0;
    std::vector<LayerSegment> path; // stroked lines
    std::optional<LayerColor> stroke;
    double lineWidth = 1;
    // The frame's rounded outline is stroked too (boxes, badges).
    bool outlined = false;
    std::shared_ptr<const RasterImage> contents; // drawn over the frame, straight alpha
    double contentsScale = 1; // pixels per point of `contents`
    // The part of `contents` drawn, in fractions of it (it may reach past the picture's edges).
    LayerRect contentsRect{0, 0, 1, 1};
    // Scaled to fill the frame with its proportions kept, cut at the edges (else stretched).
    bool contentsFill = false;
    // Hard-edged magnification (no smoothing).
    bool nearestFilter = false;
    // What lies outside the rounded frame (or right of `maskWidth`) is not drawn, sublayers included.
    bool masksToBounds = false;
    std::optional<double> maskWidth;
    bool hidden = false;
    std::optional<LayerShadow> shadow;
    std::optional<std::string> text; // centred in the frame, over the background
    LayerColor textColor{1, 1, 1, 1};
    double fontSize = 11;
    bool boldText = false; // else medium, with digits of one width

    // The model value of a key (set at once, without animation).
    double value(LayerKey key) const { return values_[static_cast<std::size_t>(key)]; }
    void setValue(LayerKey key, double value) { values_[static_cast<std::size_t>(key)] = value; }
    // What is on screen at `time`: the running animation's value, else the model value.
    double presented(LayerKey key, double time) const;
    // Replaces the key's running animation.
    void addAnimation(LayerKey key, LayerAnimation animation);
    void removeAnimation(LayerKey key) { animations_.erase(key); }
    const LayerAnimation* animation(LayerKey key) const;
    // Whether this layer or one below it still moves at `time` (the painter keeps ticking while so).
    bool animatingAt(double time) const;
    // Drops animations that ended by `time`, in the whole tree.
    void settleAt(double time);

    void add(const std::shared_ptr<OverlayLayer>& sublayer);
    void removeFromSuperlayer();
    OverlayLayer* superlayer() const { return superlayer_; }
    const std::vector<std::shared_ptr<OverlayLayer>>& sublayers() const { return sublayers_; }

private:
    std::array<double, 3> values_{1, 1, 1};
    std::map<LayerKey, LayerAnimation> animations_;
    OverlayLayer* superlayer_ = nullptr;
    std::vector<std::shared_ptr<OverlayLayer>> sublayers_;
};

} // namespace obrisk
