#include "DeviceControl/Session/ControlFill.h"

#include "DeviceControl/Screen/ControlTree.h"
#include "DeviceControl/Screen/ScreenText.h"
#include "DeviceControl/Session/ControlFlow.h"
#include "Runtime/Cancellation.h"

#include <algorithm>
#include <array>

namespace obrisk {

ControlFillRequest ControlFillRequest::read(const ControlArgs& args) {
    auto selector = args.selector("selector");
    auto text = args.optionalString("text");
    if (!selector || !text) {
        throw ControlInvalid("device_fill needs selector and text, which may be empty.");
    }
    ControlFillRequest request;
    request.selector = std::move(*selector);
    request.text = std::move(*text);
    request.sensitive = args.boolean("sensitive", false);
    // The settle report lists changed values, which would carry the typed text.
    if (request.sensitive && args.boolean("settle", false)) {
        throw ControlInvalid("Sensitive fill cannot include settle output.");
    }
    request.timeoutMs = args.integer("timeoutMs", 5000, 0, 30000);
    return request;
}

namespace ControlFill {

std::string_view word(Stage stage) {
    switch (stage) {
    case Stage::focus:
        return "focus";
    case Stage::clear:
        return "clear";
    case Stage::value:
        return "value";
    }
    return "value";
}

bool sameField(const ControlNode& reference, const ControlNode& candidate) {
    if (reference.id && !reference.id->empty()) {
        return candidate.id == reference.id && candidate.role == reference.role;
    }
    if (candidate.role != reference.role || candidate.nativeClass != reference.nativeClass) {
        return false;
    }
    // A label that appears or changes only once the field is focused must not lose the field.
    return !reference.label || !candidate.label || *reference.label == *candidate.label;
}

std::optional<ControlNode> find(const ControlNode& like, const ControlTree& tree) {
    const ControlNode* found = nullptr;
    for (const ControlNode* node : tree.nodes()) {
        if (!sameField(like, *node)) {
            continue;
        }
        if (found) {
            return std::nullopt;
        }
        found = node;
    }
    if (!found) {
        return std::nullopt;
    }
    return *found;
}

ControlNode field(const ControlNode& like, const ControlTree& tree) {
    auto found = find(like, tree);
    if (!found) {
        throw ControlError::failed("Fill could not identify the same field uniquely. Use a stable field id.");
    }
    return std::move(*found);
}

bool isFillable(const ControlNode& node) {
    return node.isOnScreen() && node.enabled && node.role == "field";
}

bool valueShows(const std::optional<std::string>& value, std::string_view text) {
    std::string_view shown = value ? std::string_view(*value) : std::string_view();
    if (shown == text) {
        return true;
    }
    if (text.empty()) {
        return false;
    }
    static constexpr std::array<std::string_view, 3> masks{"\u2022", "\u25CF", "*"};
    auto characters = screentext::graphemes(shown);
    if (characters.size() != screentext::graphemeCount(text)) {
        return false;
    }
    return std::all_of(characters.begin(), characters.end(), [](std::string_view character) {
        return std::find(masks.begin(), masks.end(), character) != masks.end();
    });
}

bool taken(Stage stage, const ControlNode& field, std::string_view text) {
    if (!field.isOnScreen() || !field.enabled) {
        return false;
    }
    switch (stage) {
    case Stage::focus:
        return field.focused;
    case Stage::clear:
        return !field.value || field.value->empty();
    case Stage::value:
        return valueShows(field.value, text);
    }
    return false;
}

ControlError notTaken(Stage stage) {
    return ControlError::failed("Fill did not take: the " + std::string(word(stage)) +
                                " step did not complete. Read the field before retrying.");
}

std::string redacted(std::string text, std::string_view secret) {
    if (secret.empty()) {
        return text;
    }
    ControlFlow::Parameters bound{{"text", std::string(secret)}};
    return *ControlFlow::redacted(JSONValue(std::move(text)), bound).asString();
}

void rethrowRedacted(std::exception_ptr error, std::string_view secret) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlError& failure) {
        throw ControlError(failure.kind(), redacted(failure.reason(), secret));
    } catch (const ControlInvalid& invalid) {
        throw ControlInvalid(invalid.kind(), redacted(invalid.message(), secret));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& other) {
        std::string message = other.what();
        if (secret.empty() || redacted(message, secret) == message) {
            throw;
        }
        throw ControlError::failed(redacted(std::move(message), secret));
    }
}

} // namespace ControlFill

} // namespace obrisk
