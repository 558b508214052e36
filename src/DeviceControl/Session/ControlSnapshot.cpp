#include "DeviceControl/Session/ControlSnapshot.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace obrisk {
namespace {

// Blanks (space separators) and tabs; line breaks are text.
bool isBlank(UChar32 c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

bool isBlankText(const std::string& text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c < 0 || !isBlank(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

ControlSnapshotRequest ControlSnapshotRequest::read(const ControlArgs& args) {
    ControlSnapshotRequest request;
    request.interactiveOnly = args.boolean("interactiveOnly", false);
    std::string format = args.optionalString("format").value_or("text");
    if (format != "tree" && format != "text") {
        throw ControlInvalid("format must be tree or text.");
    }
    request.treeForm = format == "tree";
    return request;
}

bool isStatusBarOnly(const ControlTree& tree) {
    const auto& nodes = tree.nodes();
    if (nodes.size() > 6) {
        return false;
    }
    const auto& label = tree.root().label;
    if (label && !isBlankText(*label)) {
        return false;
    }
    return std::none_of(nodes.begin(), nodes.end(),
                        [](const ControlNode* node) { return node->interactive; });
}

std::string snapshotFallbackSentence(ControlSnapshotFallback reason) {
    std::string opening = reason == ControlSnapshotFallback::treeTimedOut
                              ? "The device's accessibility service didn't answer in time"
                              : "The accessibility tree had nothing for this screen";
    return opening + ", so this is text read from the picture. Selectors and refs for controls won't match; "
                     "retry in a moment or use coordinates.";
}

JSONObject snapshotReplyJSON(const ControlTree& tree, bool fromPicture, const ControlSnapshotRequest& request,
                             const std::optional<std::string>& warning) {
    JSONObject reply{{"source", fromPicture ? "ocr" : "accessibility"},
                     {"snapshot", tree.generation()},
                     {"nodeCount", static_cast<std::int64_t>(tree.nodes().size())}};
    if (request.treeForm) {
        reply.emplace("root", (request.interactiveOnly ? tree.interactiveRoot() : tree.root()).json(true));
    } else {
        reply.emplace("text", tree.text(request.interactiveOnly));
    }
    if (warning) {
        reply.emplace("warning", *warning);
    }
    return reply;
}

} // namespace obrisk
