/*
 * Evaluates layer animations at a time the caller passes in and keeps the links between layers and
 * sublayers in step. Reading a value changes nothing: an ended animation stays in its layer's map
 * until settleAt drops it, and animatingAt tells whether one is still running anywhere in the
 * tree.
 */
#include "App/Studio/Overlay/OverlayLayer.h"

#include <algorithm>

namespace obrisk {

double LayerAnimation::valueAt(double time) const {
    double start = from.value_or(fallbackFrom);
    if (time < begin) {
        return start;
    }
    double elapsed = time - begin;
    if (elapsed >= duration) {
        return to;
    }
    double progress = spring ? spring->progress(elapsed) : (duration > 0 ? elapsed / duration : 1);
    // Linear example: from 0 to 1 with begin 2 and duration 4, time 3 gives progress 0.25 and so
    // 0.25.
    return start + (to - start) * progress;
}

double OverlayLayer::presented(LayerKey key, double time) const {
    auto found = animations_.find(key);
    // An animation that has ended but is not yet settled still wins here, showing its `to` rather
    // than the model value.
    return found == animations_.end() ? value(key) : found->second.valueAt(time);
}

void OverlayLayer::addAnimation(LayerKey key, LayerAnimation animation) {
    animations_.insert_or_assign(key, std::move(animation));
}

const LayerAnimation* OverlayLayer::animation(LayerKey key) const {
    auto found = animations_.find(key);
    return found == animations_.end() ? nullptr : &found->second;
}

bool OverlayLayer::animatingAt(double time) const {
    for (const auto& [key, animation] : animations_) {
        if (!animation.finishedAt(time)) {
            return true;
        }
    }
    return std::any_of(
        sublayers_.begin(), sublayers_.end(),
        [time](const std::shared_ptr<OverlayLayer>& sublayer) { return sublayer->animatingAt(time); });
}

void OverlayLayer::settleAt(double time) {
    std::erase_if(animations_, [time](const auto& entry) { return entry.second.finishedAt(time); });
    for (const std::shared_ptr<OverlayLayer>& sublayer : sublayers_) {
        sublayer->settleAt(time);
    }
}

void OverlayLayer::add(const std::shared_ptr<OverlayLayer>& sublayer) {
    // Detaching first keeps a layer in one sublayer list at a time; adding it again to the same
    // superlayer moves it to the end.
    sublayer->removeFromSuperlayer();
    sublayer->superlayer_ = this;
    sublayers_.push_back(sublayer);
}

void OverlayLayer::removeFromSuperlayer() {
    if (!superlayer_) {
        return;
    }
    // The superlayer may hold the last reference: keep this layer alive while it lets go.
    std::shared_ptr<OverlayLayer> self = shared_from_this();
    std::erase(superlayer_->sublayers_, self);
    superlayer_ = nullptr;
}

} // namespace obrisk
