#pragma once

// The audit over the device screen, as layers: a box in the rule's colour around every finding
// (stronger for the selected one, which pops), and a numbered blue badge on every reading stop,
// joined in order by a thin blue line drawn on when the stops change. Boxes and badges keep their
// layers by finding id and stop ref across updates; ones that disappear fade out.
//
//   AuditLayers audit;
//   overlay->add(audit.root);
//   audit.update(state, old, screenRect, false, motion);
//
// Main thread only.

#include "App/Studio/Overlay/LayerMotion.h"
#include "App/Studio/Overlay/OverlayLayer.h"
#include "App/Studio/Overlay/OverlayState.h"

#include <map>
#include <memory>
#include <string>

namespace obrisk {

class AuditLayers {
public:
    AuditLayers();

    std::shared_ptr<OverlayLayer> root;
    std::shared_ptr<OverlayLayer> path;
    std::map<std::string, std::shared_ptr<OverlayLayer>> boxes;
    std::map<std::string, std::shared_ptr<OverlayLayer>> badges;

    void update(const OverlayState& state, const OverlayState& old, const LayerRect& rect, bool force,
                LayerMotion::Motion& motion);

    // Red for a missing label, orange for a small target, yellow for low contrast.
    static LayerColor ruleColour(studio::AuditFinding::Rule rule);

private:
    void updateBoxes(const OverlayState& state, const LayerRect& rect, LayerMotion::Motion& motion);
    void updateStops(const OverlayState& state, const LayerRect& rect, bool animated,
                     LayerMotion::Motion& motion);
};

} // namespace obrisk
