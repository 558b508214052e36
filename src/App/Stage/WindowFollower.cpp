#include "App/Stage/WindowFollower.h"

#include <algorithm>

namespace obrisk {

WindowFollower::WindowFollower(FramedWindow& window, Source source)
    : window_(window), source_(std::move(source)) {
    follow(false);
}

WindowFollower::~WindowFollower() {
    if (ticking_) {
        window_.stopTicks();
    }
}

ShellRect WindowFollower::compactFrame(ShellRect visible, ShellSize phone, StageLayout::SideExtra extra,
                                       ShellPoint centre) {
    double across = StageLayout::sideSlots + extra.left + extra.right;
    double scale = std::min(
        {1.0, (visible.width - across) / phone.width, (visible.height - StageLayout::bands) / phone.height});
    // On a screen narrower than the side slots (or lower than the bands) the fit would reach zero or
    // below; keep a usable phone and let the window reach past the screen instead.
    double longSide = std::max(phone.width, phone.height);
    if (longSide > 0) {
        scale = std::max(scale, std::min(1.0, smallestPhoneEdge / longSide));
    }
    double w = nearest(phone.width * scale);
    double h = nearest(phone.height * scale);
    double height =
        std::min(visible.height, std::max(h, StageLayout::smallestPictureArea) + StageLayout::bands);
    double width = w + across;
    double x = centre.x - (w + StageLayout::sideSlots) / 2 - extra.left;
    x = std::max(x, visible.minX());
    x = std::min(x, visible.maxX() - width);
    double y = centre.y - height / 2;
    y = std::max(y, visible.minY());
    y = std::min(y, visible.maxY() - height);
    return {nearest(x), nearest(y), width, height};
}

ShellPoint WindowFollower::compactCentre() {
    ShellPoint centre;
    if (anchor_) {
        centre = *anchor_;
        anchor_.reset();
        // The next animation starts from the window's real frame.
        springs_.reset();
    } else if (springs_) {
        centre = {(*springs_)[0].target, (*springs_)[1].target};
    } else {
        centre = window_.frame().centre();
    }
    // The centre of the phone and its fixed chrome, without the side panes open last time: opening
    // or closing a pane then grows or shrinks the window on that side only.
    centre.x -= (appliedExtra_.right - appliedExtra_.left) / 2;
    return centre;
}

void WindowFollower::follow(bool animated) {
    if (!window_.exists()) {
        return;
    }
    std::optional<ShellRect> visible = window_.visibleFrame();
    if (!visible) {
        return;
    }
    if (source_.refreshOrientation) {
        source_.refreshOrientation();
    }
    Facts facts = source_.facts ? source_.facts() : Facts{};
    std::optional<ShellSize> picture;
    if (facts.picture && facts.picture->width > 0) {
        picture = facts.picture;
        if (source_.notePicture) {
            source_.notePicture(*picture);
        }
    }
    ShellSize phone = StageLayout::phoneSize(facts.longEdge, picture);
    StageLayout::SideExtra extra = facts.extra;

    ShellRect target;
    if (fixedFrame_) {
        target = *fixedFrame_;
    } else {
        ShellPoint centre = compactCentre();
        target = facts.choosingDevice ? StageLayout::welcomeFrame(centre, *visible)
                                      : compactFrame(*visible, phone, extra, centre);
    }
    if (settledTarget_ && *settledTarget_ == target) {
        return; // an animation already heading there goes on
    }
    settledTarget_ = target;
    appliedExtra_ = extra;

    bool reduced = source_.reduceMotion && source_.reduceMotion();
    if (animated && !reduced && window_.isVisible()) {
        if (!springs_) {
            springs_ = restingSprings(window_.frame());
            lastSet_ = window_.frame();
        }
        aimSprings(*springs_, target);
        startTicks();
        return;
    }
    springs_.reset();
    stopTicks();
    window_.setFrame(target);
    lastSet_ = window_.frame();
}

void WindowFollower::probe() {
    if (!source_.facts) {
        return;
    }
    Facts facts = source_.facts();
    if (facts.live && facts.stageVisible) {
        follow(true);
    }
}

void WindowFollower::finishIfHidden() {
    if (!window_.exists() || window_.isVisible() || !settledTarget_ || !ticking_) {
        return;
    }
    springs_.reset();
    stopTicks();
    window_.setFrame(*settledTarget_);
    lastSet_ = window_.frame();
}

void WindowFollower::startTicks() {
    if (!ticking_) {
        lastTick_ = 0;
        ticking_ = true;
        window_.startTicks();
    }
}

void WindowFollower::stopTicks() {
    // Also when this side thinks the ticks are off: a tick that still arrives stops them.
    ticking_ = false;
    window_.stopTicks();
}

void WindowFollower::tick(double timestamp) {
    if (!window_.exists() || !springs_) {
        stopTicks();
        return;
    }
    ShellRect now = window_.frame();
    // The person moved the window during the animation: carry on from where they put it.
    if (lastSet_ && now.origin() != lastSet_->origin() && now.size() == lastSet_->size()) {
        shiftSprings(*springs_, now.x - lastSet_->x, now.y - lastSet_->y);
    }
    advanceSprings(*springs_, lastTick_, timestamp);
    window_.setFrame(springFrame(*springs_));
    lastSet_ = window_.frame();
    if (springsSettled(*springs_)) {
        springs_.reset();
        stopTicks();
    }
}

} // namespace obrisk
