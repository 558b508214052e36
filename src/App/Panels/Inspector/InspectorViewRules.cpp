/*
 * Turns the inspector tool's present state into plain values for the widgets to draw, keeping
 * nothing between calls and writing nothing back to the tool. Where several cases could apply, the
 * order of the tests decides which one shows. The overlay part works in two spaces: element frames
 * are fractions of the picture, and drawn rectangles are points of the overlay. screenOf gives the
 * rectangle that links the two, and fraction uses it to turn a pointer position back into a place
 * on the picture.
 */
#include "App/Panels/Inspector/InspectorViewRules.h"

#include "App/Panels/Inspector/InspectorTool.h"
#include "App/Stage/StageLayout.h"

#include <algorithm>

namespace obrisk {

namespace inspectorviews_detail {

bool filled(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// The tool holds one record of the last copy, so both the ref and the kind must agree. Copying the
// frame turns its button to "Copied" and the selector's button back.
bool isCopied(const InspectorTool& tool, const std::string& ref, bool frame) {
    const std::optional<InspectorTool::Copied>& copied = tool.copied.get();
    return copied && copied->ref == ref && copied->isFrame == frame;
}

} // namespace inspectorviews_detail

std::array<ToolButtonState, 3> InspectorPanelButtons::of(const InspectorTool& tool,
                                                         const std::optional<std::string>& unsupported,
                                                         bool poppedOut) {
    bool inspecting = tool.isInspecting.get();
    bool live = tool.isLive.get();
    // Being popped out blocks inspecting alone, so the other two buttons look at unsupported and
    // nothing else. If both reasons apply, unsupported is the one given.
    std::optional<std::string> inspectReason = unsupported;
    if (!inspectReason && poppedOut) {
        inspectReason = poppedOutReason;
    }
    return {ToolButtonState{.title = inspecting ? "Stop inspecting" : "Inspect elements",
                            .symbol = "scope",
                            .active = inspecting,
                            .disabledReason = inspectReason},
            ToolButtonState{.title = live ? "Stop refreshing" : "Keep refreshing",
                            .symbol = "dot.radiowaves.left.and.right",
                            .active = live,
                            .disabledReason = unsupported},
            ToolButtonState{.title = "Reload", .symbol = "arrow.clockwise", .disabledReason = unsupported}};
}

InspectorPanelStatus InspectorPanelStatus::of(const InspectorTool& tool,
                                              const std::optional<std::string>& unsupported) {
    // The first case that fits wins. Recovery hides a message, a message hides a filled tree, and
    // listed rows hide the loading state, so refreshing a tree already on show does not replace it
    // with a loading sign.
    if (tool.isRecovering.get()) {
        return {.kind = Kind::recovering, .text = recoveringText};
    }
    if (const std::optional<std::string>& message = tool.message.get()) {
        return {Kind::message, *message, {}, !unsupported};
    }
    if (!tool.rows.share()->empty()) {
        return {};
    }
    if (tool.isLoading.get()) {
        return {.kind = Kind::loading};
    }
    if (tool.search.get().empty()) {
        return {Kind::empty, "Nothing on screen to inspect.", "viewfinder"};
    }
    return {Kind::empty, "Nothing matches.", "line.3.horizontal.decrease"};
}

std::optional<std::string> inspectorReadingKey(bool engaged, const std::optional<std::string>& liveKey,
                                               const ShellSize& picture) {
    if (!engaged) {
        return std::nullopt;
    }
    // The second half says whether the picture is wider than tall: live key "a" with an 800 by 600
    // picture gives "a#true". Turning the device therefore changes the key even if the live key
    // stays, while resizing within one orientation does not. A square picture counts as "false".
    return liveKey.value_or("") + "#" + (picture.height < picture.width ? "true" : "false");
}

InspectorRowLook InspectorRowLook::of(int depth, bool hasChildren, bool folded, bool hovering, bool pinned) {
    InspectorRowLook look;
    // Depth is held between 0 and 8, so the inset runs from 8 to 72 however deep the tree is:
    // depth 3 gives 32, and depth 12 gives 72 just as depth 8 does.
    look.leading = 8 + 8 * std::clamp(depth, 0, 8);
    look.fill = pinned ? Fill::pinned : hovering ? Fill::hover : Fill::clear;
    look.disclosure = hasChildren;
    look.disclosureLabel = folded ? "Expand" : "Collapse";
    return look;
}

InspectSelectionCard InspectSelectionCard::of(const InspectorTool& tool, const ShellSize& picture) {
    using namespace inspectorviews_detail;
    InspectSelectionCard card;
    const std::optional<ControlNode>& pinned = tool.pinned.get();
    if (!pinned) {
        return card;
    }
    card.showsHint = false;
    // The index in a selector can be worked out only against a tree, so a pin without one shows an
    // empty object.
    card.selector = tool.root() ? InspectorTree::selectorJSON(*pinned, *tool.root()) : "{}";
    card.selectorButton = isCopied(tool, pinned->ref, false) ? "Copied" : "Copy selector";
    card.frameButton = isCopied(tool, pinned->ref, true) ? "Copied" : "Copy frame";
    card.size = InspectGeometry::sizeText(pinned->frame, picture);
    return card;
}

InspectWords::InspectWords(const ControlNode& node) {
    using namespace inspectorviews_detail;
    // The id is settled first because the name is checked against it below; a label equal to the
    // id would otherwise be shown twice.
    if (filled(node.id)) {
        id = node.id;
    }
    // The size label draws the role beside these words, so a label or value that repeats it adds
    // nothing. The native class is a last resort for an element with neither a name nor an id.
    for (const std::optional<std::string>* candidate : {&node.label, &node.value}) {
        if (filled(*candidate) && **candidate != node.role && (!id || **candidate != *id)) {
            name = **candidate;
            return;
        }
    }
    if (!id && filled(node.nativeClass) && *node.nativeClass != node.role) {
        name = node.nativeClass;
    }
}

InspectOverlayLayers InspectOverlayLayers::of(const InspectorTool& tool, const ShellSize& overlay,
                                              const ShellSize& picture) {
    InspectOverlayLayers layers;
    layers.screen = screenOf(overlay, picture);
    layers.pointerArea = tool.isInspecting.get();
    layers.pinned = tool.pinned.get();
    layers.hovered = tool.highlight.get();
    // An element that is both pinned and highlighted is drawn once, as pinned. This has to come
    // before the rectangles, gaps and label are worked out, since they all read hovered; otherwise
    // the element would be measured against itself.
    if (layers.hovered && layers.pinned && layers.hovered->ref == layers.pinned->ref) {
        layers.hovered.reset();
    }
    if (layers.pinned) {
        layers.pinnedRect = InspectGeometry::rect(layers.pinned->frame, layers.screen);
    }
    if (layers.hovered) {
        layers.hoveredRect = InspectGeometry::rect(layers.hovered->frame, layers.screen);
    }
    if (layers.pinned && layers.hovered) {
        layers.gaps = InspectGeometry::gaps(layers.pinned->frame, layers.hovered->frame);
    }
    layers.labelled = layers.hovered ? layers.hovered : layers.pinned;
    return layers;
}

ShellRect InspectOverlayLayers::screenOf(const ShellSize& overlay, const ShellSize& picture) {
    ShellRect inset = ShellRect{0, 0, overlay.width, overlay.height}.insetBy(7, 7);
    return PictureGeometry::rect(picture, overlay).value_or(inset);
}

std::optional<UnitPoint> InspectOverlayLayers::fraction(const ShellRect& screen, double x, double y) {
    // Testing for "not above 0" turns away a NaN size along with zero and negative ones, and keeps
    // the divisions below sound.
    if (!(screen.width > 0) || !(screen.height > 0)) {
        return std::nullopt;
    }
    double px = x - screen.x;
    double py = y - screen.y;
    // Both fractions run from 0 up to but not including 1. For a screen at x 10 with width 200, x
    // 110 gives 0.5, while x 210 is off the picture.
    if (px < 0 || py < 0 || px >= screen.width || py >= screen.height) {
        return std::nullopt;
    }
    return UnitPoint{px / screen.width, py / screen.height};
}

} // namespace obrisk
