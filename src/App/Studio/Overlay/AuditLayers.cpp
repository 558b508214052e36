/*
 * Keeps a layer tree in step with the audit's findings and reading stops. An update first places
 * the root and the line layer, then refreshes boxes or badges only where the state differs from
 * the old one or the caller forces it. Both passes work alike: layers whose key is gone leave, the
 * rest are reused or created, and every frame is computed again. The two maps decide whether a
 * layer is reused, while the layer tree may hold one a little longer as it fades.
 */
#include "App/Studio/Overlay/AuditLayers.h"

#include <algorithm>
#include <set>

namespace obrisk {

namespace auditLayersDetail {

constexpr LayerColor blue{0.04, 0.52, 1, 1};
constexpr double badgeSize = 20;

// Turns screen fractions into points: x 0.25 in a rect 400 wide gives 100. The rect's own origin
// is left out because the root layer's frame already carries it.
LayerRect boxOf(const UnitRect& frame, const LayerRect& rect) {
    return {frame.x * rect.width, frame.y * rect.height, frame.width * rect.width,
            frame.height * rect.height};
}

} // namespace auditLayersDetail

AuditLayers::AuditLayers() : root(OverlayLayer::make()), path(OverlayLayer::make()) {
    path->stroke = LayerColor{auditLayersDetail::blue.red, auditLayersDetail::blue.green,
                              auditLayersDetail::blue.blue, 0.75};
    path->lineWidth = 1.5;
    // The line lies under the boxes and badges.
    root->add(path);
}

LayerColor AuditLayers::ruleColour(studio::AuditFinding::Rule rule) {
    switch (rule) {
    case studio::AuditFinding::Rule::missingLabel:
        return {1, 0.23, 0.19, 1};
    case studio::AuditFinding::Rule::smallTarget:
        return {1, 0.58, 0, 1};
    case studio::AuditFinding::Rule::lowContrast:
        return {1, 0.8, 0, 1};
    }
    // Reached only for a value outside the enum, which then looks like a missing label.
    return {1, 0.23, 0.19, 1};
}

void AuditLayers::update(const OverlayState& state, const OverlayState& old, const LayerRect& rect,
                         bool force, LayerMotion::Motion& motion) {
    // Root and line follow the rect on every call, but boxes and badges get new frames only in the
    // passes below. A rect that changed while the state did not therefore needs force.
    root->frame = rect;
    path->frame = {0, 0, rect.width, rect.height};
    // Kept apart from force, so a forced layout moves the line without drawing it on again.
    bool stopsChanged = state.stops != old.stops;
    if (force || state.findings != old.findings || state.selectedFinding != old.selectedFinding) {
        updateBoxes(state, rect, motion);
    }
    if (force || stopsChanged) {
        updateStops(state, rect, stopsChanged, motion);
    }
}

void AuditLayers::updateBoxes(const OverlayState& state, const LayerRect& rect, LayerMotion::Motion& motion) {
    std::set<std::string> ids;
    for (const auto& finding : state.findings) {
        ids.insert(finding.id());
    }
    // The map entry goes at once, while the layer stays in the tree until its fade ends. A finding
    // that returns during the fade gets a fresh layer. Taking the iterator from erase keeps the
    // loop valid.
    for (auto it = boxes.begin(); it != boxes.end();) {
        if (!ids.contains(it->first)) {
            LayerMotion::leave(it->second, motion);
            it = boxes.erase(it);
        } else {
            ++it;
        }
    }
    for (std::size_t index = 0; index < state.findings.size(); ++index) {
        const studio::AuditFinding& finding = state.findings[index];
        std::string id = finding.id();
        LayerRect box = auditLayersDetail::boxOf(finding.frame, rect);
        // One point larger on every side, so the outline stands off the element: x 50 and width
        // 100 become 49 and 102.
        box = {box.x - 1, box.y - 1, box.width + 2, box.height + 2};
        auto found = boxes.find(id);
        bool isNew = found == boxes.end();
        // A known id keeps its layer, and everything below is set again because the frame, rule
        // colour or selection may have changed.
        std::shared_ptr<OverlayLayer> layer = isNew ? OverlayLayer::make() : found->second;
        bool selected = state.selectedFinding == id;
        LayerColor colour = ruleColour(finding.rule);
        layer->frame = box;
        layer->cornerRadius = 3;
        layer->outlined = true;
        layer->stroke = colour;
        layer->background = LayerColor{colour.red, colour.green, colour.blue, selected ? 0.3 : 0.1};
        layer->lineWidth = selected ? 2.5 : 1.5;
        if (isNew) {
            root->add(layer);
            // Entrances are staggered by the finding's place in the whole list, not among the new
            // ones: index 10 waits 0.12 s, and from index 21 the cap of 0.25 s holds.
            boxes[id] = layer;
            // One after another, but never waiting long.
            LayerMotion::enter(*layer, std::min(static_cast<double>(index) * 0.012, 0.25),
                               LayerMotion::Token::snappy, motion);
        } else if (selected) {
            // The scale is raised first so that the change back to 1 has somewhere to start from.
            // Under reduced motion animate sets 1 at once and no pop is seen. A new box skips
            // this, as it already grows in.
            layer->setValue(LayerKey::scale, 1.06);
            LayerMotion::animate(*layer, LayerKey::scale, 1.0, LayerMotion::Token::snappy, 0, motion);
        }
    }
}

void AuditLayers::updateStops(const OverlayState& state, const LayerRect& rect, bool animated,
                              LayerMotion::Motion& motion) {
    std::set<std::string> refs;
    for (const auto& stop : state.stops) {
        refs.insert(stop.ref);
    }
    // Same clean-up as for the boxes, keyed by the stop's ref.
    for (auto it = badges.begin(); it != badges.end();) {
        if (!refs.contains(it->first)) {
            LayerMotion::leave(it->second, motion);
            it = badges.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<LayerSegment> line;
    std::optional<std::pair<double, double>> previous;
    for (std::size_t index = 0; index < state.stops.size(); ++index) {
        const studio::ReadingStop& stop = state.stops[index];
        LayerRect box = auditLayersDetail::boxOf(stop.frame, rect);
        double cx = box.x + box.width / 2;
        double cy = box.y + box.height / 2;
        // Each stop after the first adds a segment from the previous centre, so four stops give
        // three segments.
        if (previous) {
            line.push_back({previous->first, previous->second, cx, cy});
        }
        previous = {cx, cy};
        auto found = badges.find(stop.ref);
        bool isNew = found == badges.end();
        std::shared_ptr<OverlayLayer> badge = isNew ? OverlayLayer::make() : found->second;
        constexpr double size = auditLayersDetail::badgeSize;
        // Centred on the element whatever its size: a centre at 100, 50 puts the badge at 90, 40.
        // Half the size as corner radius makes it round.
        badge->frame = {cx - size / 2, cy - size / 2, size, size};
        badge->cornerRadius = size / 2;
        badge->background = auditLayersDetail::blue;
        badge->outlined = true;
        badge->stroke = LayerColor{1, 1, 1, 1};
        badge->lineWidth = 1.5;
        badge->fontSize = 10;
        badge->boldText = true;
        badge->shadow = LayerShadow{0.3, 2, 0, 1, size / 2};
        // Written for reused badges too, since a ref can keep its badge while its place in the
        // order changes.
        badge->text = std::to_string(stop.position);
        if (isNew) {
            root->add(badge);
            badges[stop.ref] = badge;
            LayerMotion::enter(*badge, std::min(static_cast<double>(index) * 0.02, 0.5),
                               LayerMotion::Token::snappy, motion);
        }
    }
    // A single stop keeps its badge but has nothing to join, so the old line is cleared.
    path->path = state.stops.size() < 2 ? std::vector<LayerSegment>{} : std::move(line);
    if (!state.stops.empty() && animated) {
        // The line is drawn on along its length.
        path->setValue(LayerKey::strokeEnd, 0);
        LayerMotion::animate(*path, LayerKey::strokeEnd, 1, LayerMotion::Token::gentle, 0, motion);
    }
}

} // namespace obrisk
