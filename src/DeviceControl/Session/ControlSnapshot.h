#pragma once

// The pieces of device_snapshot that need no session: its arguments, the test for a tree that
// shows nothing but the status bar (answered from the picture instead), the sentence that says so,
// and the reply.

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Screen/ControlTree.h"
#include "Runtime/JSONValue.h"

#include <optional>
#include <string>

namespace obrisk {

struct ControlSnapshotRequest {
    bool interactiveOnly = false;
    bool treeForm = false; // the element tree as JSON, instead of its text form

    // "interactiveOnly", then "format" ("tree" or "text", default "text").
    static ControlSnapshotRequest read(const ControlArgs& args);
};

// At most six elements, an unlabelled root (blanks and tabs count as no label) and nothing
// interactive: all the element reader saw was the status bar.
bool isStatusBarOnly(const ControlTree& tree);

// Why a snapshot was read from the picture.
enum class ControlSnapshotFallback { emptyTree, treeTimedOut };
// The warning sentence for an answer read from the picture.
std::string snapshotFallbackSentence(ControlSnapshotFallback reason);

// {"source", "snapshot", "nodeCount", "text" or "root"}, with "warning" when there is one.
JSONObject snapshotReplyJSON(const ControlTree& tree, bool fromPicture, const ControlSnapshotRequest& request,
                             const std::optional<std::string>& warning);

} // namespace obrisk
