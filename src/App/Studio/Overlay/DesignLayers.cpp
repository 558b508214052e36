/*
 * Shows a design picture over the screen and a magnifier near the pointer. Both start invisible
 * and change visibility through one fade helper that compares model opacities. The design is
 * driven by state updates alone. The loupe splits the work: update can only hide it or swap its
 * picture, while follow places it and fades it in, since only follow is given the pointer.
 */
#include "App/Studio/Overlay/DesignLayers.h"

namespace obrisk {

namespace designLayersDetail {

std::shared_ptr<OverlayLayer> invisible() {
    auto layer = OverlayLayer::make();
    layer->setValue(LayerKey::opacity, 0);
    return layer;
}

void fadeTo(OverlayLayer& layer, double opacity, LayerMotion::Motion& motion) {
    // The model opacity takes its final value as soon as a fade starts, so repeated calls with the
    // same target return here instead of restarting the fade.
    if (layer.value(LayerKey::opacity) != opacity) {
        LayerMotion::animate(layer, LayerKey::opacity, opacity, LayerMotion::Token::snappy, 0, motion);
    }
}

} // namespace designLayersDetail

DesignLayers::DesignLayers()
    : root(designLayersDetail::invisible()), picture(OverlayLayer::make()), divider(OverlayLayer::make()),
      handle(OverlayLayer::make()) {
    root->masksToBounds = true;
    picture->contentsFill = true;
    picture->masksToBounds = true;
    divider->background = LayerColor{1, 1, 1, 1};
    // The line stays visible over a white design.
    divider->shadow = LayerShadow{0.5, 2, 0, 0, 0};
    handle->background = LayerColor{1, 1, 1, 1};
    handle->cornerRadius = 7;
    root->add(picture);
    root->add(divider);
    divider->add(handle);
}

void DesignLayers::update(const OverlayState& state, const LayerRect& rect, LayerMotion::Motion& motion) {
    if (!state.design) {
        designLayersDetail::fadeTo(*root, 0, motion);
        // With no picture held there is nothing to release, so repeated updates without a design
        // schedule no more timers.
        if (!picture->contents) {
            return;
        }
        // The picture goes once the fade is over (a design that came back meanwhile keeps it).
        motion.after(motion.reduceMotion() ? LayerMotion::reducedDuration : 0.35,
                     [root = root, picture = picture] {
                         // This reads the model value, which is 0 from the start of the fade; the
                         // delay is what lets the fade finish. The captured pointers keep both
                         // layers alive until then.
                         if (root->value(LayerKey::opacity) == 0) {
                             picture->contents.reset();
                         }
                     });
        return;
    }
    root->frame = rect;
    picture->frame = {0, 0, rect.width, rect.height};
    picture->contents = state.design;
    bool slider = state.designMode == DesignMode::slider;
    // Points from the left edge: position 0.5 on a rect 400 wide gives 200, and the design is
    // masked to those first 200 points.
    double split = state.sliderPosition * rect.width;
    // Computed in both modes, so switching to the slider shows the divider in place at once.
    picture->maskWidth = slider ? std::optional<double>(split) : std::nullopt;
    divider->hidden = !slider;
    // Centred on the split: for 200 the line runs from 199.25 to 200.75.
    divider->frame = {split - 0.75, 0, 1.5, rect.height};
    // In the divider's coordinates, as the handle is its child: -6.25 plus half of 14 is 0.75, the
    // middle of the 1.5-point line.
    handle->frame = {-6.25, rect.height * 0.5 - 7, 14, 14};
    // The slider shows the design at full strength, since the cut does the comparing. Passing the
    // opacity through float gives the same number each time, so an unchanged setting starts no new
    // fade.
    designLayersDetail::fadeTo(
        *root, slider ? 1.0 : static_cast<double>(static_cast<float>(state.designOpacity)), motion);
}

LoupeLayer::LoupeLayer()
    : root(designLayersDetail::invisible()), picture(OverlayLayer::make()), centre(OverlayLayer::make()) {
    root->frame = {0, 0, diameter, diameter};
    // The loupe floats over the screen it magnifies.
    root->shadow = LayerShadow{0.4, 10, 0, 4, diameter / 2};
    picture->frame = {0, 0, diameter, diameter};
    picture->cornerRadius = diameter / 2;
    picture->masksToBounds = true;
    picture->nearestFilter = true;
    picture->background = LayerColor{0, 0, 0, 1};
    picture->outlined = true;
    picture->stroke = LayerColor{1, 1, 1, 1};
    picture->lineWidth = 3;
    // One magnified pixel: 132 / 17 is about 7.76 points, so the outline starts about 62.1 points
    // in from the left and top.
    double cell = diameter / window;
    centre->frame = {(diameter - cell) / 2, (diameter - cell) / 2, cell, cell};
    centre->outlined = true;
    centre->stroke = LayerColor{1, 1, 1, 1};
    centre->lineWidth = 1;
    root->add(picture);
    root->add(centre);
}

void LoupeLayer::update(const OverlayState& state, LayerMotion::Motion& motion) {
    if (!state.showsMagnifier) {
        // Turning the magnifier on does nothing here to the opacity; the next follow with a
        // pointer and a picture fades it in.
        designLayersDetail::fadeTo(*root, 0, motion);
    }
    picture->contents = state.showsMagnifier ? state.loupe : nullptr;
}

void LoupeLayer::follow(std::optional<UnitPoint> unit, std::pair<double, double> pointer,
                        const std::shared_ptr<const RasterImage>& loupe, LayerMotion::Motion& motion) {
    // The size check also guards the divisions below.
    if (!unit || !loupe || loupe->width <= 0 || loupe->height <= 0) {
        designLayersDetail::fadeTo(*root, 0, motion);
        return;
    }
    // The frame is given by its corner: a pointer at 200, 300 puts the centre at 200, 216 and the
    // corner at 134, 150.
    root->frame.x = pointer.first - diameter / 2;
    root->frame.y = pointer.second - lift - diameter / 2;
    // The share of the picture that 17 pixels cover: for a width of 1700 it is 0.01, so a pointer
    // at 0.5 shows 0.495 to 0.505. Nothing is clamped, so near an edge the window reaches past the
    // picture and the pointer's spot stays in the middle.
    double w = window / loupe->width;
    double h = window / loupe->height;
    picture->contents = loupe;
    picture->contentsRect = {unit->x - w * 0.5, unit->y - h * 0.5, w, h};
    designLayersDetail::fadeTo(*root, 1, motion);
}

Spring LoupeLayer::pulseSpring() {
    return Spring::withConstants(320, 18);
}

void LoupeLayer::pulse(LayerMotion::Motion& motion) {
    if (motion.reduceMotion()) {
        return;
    }
    // Bouncier than the snappy token: a click is felt as a small knock. A new pulse starts over.
    LayerAnimation knock;
    knock.from = 0.92;
    knock.to = 1;
    knock.begin = motion.now();
    knock.spring = pulseSpring();
    knock.duration = knock.spring->settlingDuration(LayerMotion::settledWithin);
    // The model scale stays at full size; only the animation starts smaller, so the loupe rests at
    // 1 once it ends.
    root->setValue(LayerKey::scale, 1);
    root->addAnimation(LayerKey::scale, knock);
}

} // namespace obrisk
