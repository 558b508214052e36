#pragma once

// The Studio's accessibility audit of one screen: interactive elements a screen reader cannot
// announce, touch targets under the platform minimum (44 pt, 48 dp), and text whose colours do
// not contrast enough with what lies behind them on the screen picture. Pure functions of the
// tree, the metrics and the picture: no device access, safe on any thread.
//
//   studio::StudioAudit auditor;
//   auto findings = auditor.audit(tree, metrics, &screenshot);   // tree order; label, target, contrast
//   studio::spokenText(node);                                    // what a reader would say
//
// The agent-facing audit of the control protocol is a separate thing with rules of its own.

#include "App/Studio/Overlay/AuditFinding.h"
#include "App/Studio/Overlay/PixelGrid.h"
#include "App/Studio/Overlay/ScreenMetrics.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {
struct RasterImage;
}

namespace obrisk::studio {

// Calls `visitor` on the node and then on its descendants, a node before its children.
void visitNodes(const ControlNode& node, const std::function<void(const ControlNode&)>& visitor);
// The frame overlaps the unit square with a positive area.
bool frameIsOnScreen(const UnitRect& frame);
// The label, else the value (each when it has more than blanks), else the children's spoken texts
// joined by ", ". Line breaks count as text.
std::string spokenText(const ControlNode& node);
// A visible leaf that draws text: a "text", or a "button" with something to say.
bool showsText(const ControlNode& node);

// The text and background colours inside an element's box on the screen picture.
struct ContrastSample {
    PickedColor foreground;
    PickedColor background;

    // `box` in grid cells. Nothing when the box, rounded outward and cut to the grid, is under 2
    // cells on a side, when no colour covers 35 % of it, or when no other colour reaches 2 %.
    static std::optional<ContrastSample> measure(const PixelGrid& grid, const ShellRect& box);
};

class AccessibilityAuditing {
public:
    virtual ~AccessibilityAuditing() = default;
    // `picture` may be null: the contrast rule is then skipped.
    virtual std::vector<AuditFinding> audit(const ControlNode& tree, const ScreenMetrics& metrics,
                                            const RasterImage* picture) const = 0;
};

class StudioAudit final : public AccessibilityAuditing {
public:
    std::vector<AuditFinding> audit(const ControlNode& tree, const ScreenMetrics& metrics,
                                    const RasterImage* picture) const override;
    // The same on a grid already made from the picture (nothing: no contrast rule).
    static std::vector<AuditFinding> audit(const ControlNode& tree, const ScreenMetrics& metrics,
                                           const std::optional<PixelGrid>& grid);

private:
    static std::optional<AuditFinding> labelProblem(const ControlNode& node);
    static std::optional<AuditFinding> targetProblem(const ControlNode& node, const ScreenMetrics& metrics);
    static std::optional<AuditFinding> contrastProblem(const ControlNode& node, const PixelGrid& grid,
                                                       const ScreenMetrics& metrics);
};

} // namespace obrisk::studio
