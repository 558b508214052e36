#pragma once

// A modal prompt found in an element tree: a system alert, a dialog or sheet,
// an Android dialog window or a permission prompt, with its buttons and text,
// and the choice of the button an agent means.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "DeviceControl/Screen/ControlTree.h"

namespace obrisk {

struct ControlAlert {
    ControlNode root; // the dialog element; the whole tree's root when inferred
    std::vector<ControlNode> buttons; // in pre-order; a cell button carries its first inner label
    std::string text; // the other elements' labels, one per line
    bool inferred = false; // built from a button label, no alert element exposed

    static std::optional<ControlAlert> parse(const ControlTree& tree);
    // For screens whose alert is not exposed as one: an alert around every
    // on-screen button, when one of them carries `label`.
    static std::optional<ControlAlert> naming(std::string_view label, const ControlTree& tree);

    // The one enabled, labelled button that the label (or else the action's word
    // list: "accept" or any other action for cancel) selects. Throws
    // ControlError notFound listing the buttons when none or several qualify.
    const ControlNode& choose(const std::optional<std::string>& action,
                              const std::optional<std::string>& label) const;

    JSONValue json() const;

    // The passcode warning when the tree shows an authentication prompt or any
    // alert; a raw node is numbered as generation 0 first.
    static std::optional<std::string> warning(const ControlTree& tree);
    static std::optional<std::string> warning(const ControlNode& raw);
    static bool isPresent(const ControlNode& raw);

    // The steps of detection, open for tests and for the simulator's checks.
    static bool isDialog(const ControlNode& node);
    static std::vector<const ControlNode*> dialogs(const ControlNode& under);
    static bool isFloatingWindowContent(const ControlNode& node);
    static bool hasAlertIDs(const ControlNode& node);
    static bool isPermissionPrompt(const ControlNode& node);
    static std::optional<ControlNode> button(const ControlNode& node);
    static std::optional<std::string> firstLabel(const ControlNode& node);
    // Trimmed, lowercased, typographic apostrophes made plain.
    static std::string normalizedLabel(std::string_view label);
};

} // namespace obrisk
