#pragma once

// The rules of "device_fill" that need no device: reading its arguments, finding "the same field"
// again in every newer tree, telling whether a field shows the typed text (secure fields show one
// mask character per typed character), the three stages and their failure, and keeping a sensitive
// text out of every message.
//
//   auto request = ControlFillRequest::read(args);              // throws ControlInvalid
//   ControlNode field = ControlFill::field(resolved, tree);     // throws unless exactly one
//   if (ControlFill::taken(ControlFill::Stage::value, field, request.text)) ...

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk {

class ControlTree;

struct ControlFillRequest {
    ControlSelector selector;
    std::string text; // may be empty: the field is cleared
    bool sensitive = false; // the text and the field stay out of the reply
    std::int64_t timeoutMs = 5000;

    // "selector", "text", "sensitive", then "timeoutMs"; a sensitive fill refuses "settle".
    static ControlFillRequest read(const ControlArgs& args);
};

namespace ControlFill {

// Stages in the order a fill passes them; each has taken when its check holds.
enum class Stage { focus, clear, value };

// "focus", "clear", "value".
std::string_view word(Stage stage);

// Whether `candidate` is the field that `reference` was when first found: the same id and role
// when the reference has an id; else the same role and native class and, when both carry one, the
// same label.
bool sameField(const ControlNode& reference, const ControlNode& candidate);

// The one element of the tree that is the same field as `like`, or nothing when none or several.
std::optional<ControlNode> find(const ControlNode& like, const ControlTree& tree);
// As find, failing with `failed` "Fill could not identify the same field uniquely. ..." instead.
ControlNode field(const ControlNode& like, const ControlTree& tree);

// Whether a field can be filled at all: on screen, enabled and of the role "field".
bool isFillable(const ControlNode& node);

// Whether a field's value shows `text`: equal, or (for a non-empty text) as many mask characters
// ("•", "●", "*") as the text has characters.
bool valueShows(const std::optional<std::string>& value, std::string_view text);

// Whether the stage has taken for the field as found in a newer tree.
bool taken(Stage stage, const ControlNode& field, std::string_view text);

// `failed` "Fill did not take: the <stage> step did not complete. Read the field before retrying."
ControlError notTaken(Stage stage);

// The text with every occurrence of `secret`, raw or as written inside a JSON string, replaced by
// "[redacted]". An empty secret leaves the text as it is.
std::string redacted(std::string text, std::string_view secret);

// Rethrows the error with `secret` scrubbed from its message; the kind of the error is kept.
[[noreturn]] void rethrowRedacted(std::exception_ptr error, std::string_view secret);

} // namespace ControlFill

} // namespace obrisk
