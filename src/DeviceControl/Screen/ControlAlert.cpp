#include "DeviceControl/Screen/ControlAlert.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Screen/ScreenText.h"
#include "Runtime/Text.h"

namespace obrisk {
namespace {

constexpr std::string_view kPasscodeWarning =
    "A system or authentication prompt is visible. Ask the person to respond; never enter a device passcode.";
constexpr std::string_view kInferredWarning = "No alert element is exposed here, so this acted on the screen "
                                              "button with that exact label. Check the result.";
constexpr std::string_view kAndroidIdPrefix = "android:id/";

constexpr std::array<std::string_view, 6> kAlertIDs = {"alerttitle", "button1",     "button2",
                                                       "button3",    "parentpanel", "alertmessage"};
constexpr std::array<std::string_view, 9> kAcceptWords = {"ok",
                                                          "yes",
                                                          "accept",
                                                          "allow",
                                                          "continue",
                                                          "allow once",
                                                          "allow while using app",
                                                          "allow only while using the app",
                                                          "while using the app"};
constexpr std::array<std::string_view, 7> kCancelWords = {"cancel",      "no",           "dismiss", "deny",
                                                          "don't allow", "do not allow", "not now"};
constexpr std::array<std::string_view, 5> kAuthenticationWords = {"face id", "faceid", "passcode", "touch id",
                                                                  "biometric"};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string lowercasedOrEmpty(const std::optional<std::string>& text) {
    return text ? screentext::lowercased(*text) : std::string();
}

std::vector<const ControlNode*> flattened(const ControlNode& node) {
    std::vector<const ControlNode*> out;
    ControlTree::flatten(node, out);
    return out;
}

// The on-screen nodes of `list` that make buttons, in list order.
std::vector<ControlNode> alertButtons(const std::vector<const ControlNode*>& list) {
    std::vector<ControlNode> out;
    for (const ControlNode* node : list) {
        if (!node->isOnScreen()) {
            continue;
        }
        if (auto made = ControlAlert::button(*node)) {
            out.push_back(std::move(*made));
        }
    }
    return out;
}

// The labels of `list` outside every button's subtree, one per line.
std::string alertText(const std::vector<ControlNode>& buttons, const ControlNode* const* first,
                      const ControlNode* const* last) {
    std::unordered_set<std::string> excluded;
    for (const ControlNode& button : buttons) {
        for (const ControlNode* inner : flattened(button)) {
            excluded.insert(inner->ref);
        }
    }
    std::string text;
    bool any = false;
    for (auto it = first; it != last; ++it) {
        const ControlNode& node = **it;
        if (!node.label || excluded.count(node.ref)) {
            continue;
        }
        if (any) {
            text += '\n';
        }
        text += *node.label;
        any = true;
    }
    return text;
}

} // namespace

std::string ControlAlert::normalizedLabel(std::string_view label) {
    std::string out = screentext::lowercased(text::trimUnicode(label, text::UnicodeSpace::whiteSpace));
    static constexpr std::string_view kRightQuote = "\xE2\x80\x99"; // U+2019
    for (size_t at = out.find(kRightQuote); at != std::string::npos; at = out.find(kRightQuote, at + 1)) {
        out.replace(at, kRightQuote.size(), "'");
    }
    return out;
}

bool ControlAlert::isDialog(const ControlNode& node) {
    if (!node.isOnScreen()) {
        return false;
    }
    if (node.role == "button") {
        return false;
    }
    if (node.role == "alert" || node.role == "dialog" || node.role == "sheet") {
        return true;
    }
    const std::string nativeClass = lowercasedOrEmpty(node.nativeClass);
    if (contains(nativeClass, "alert") || contains(nativeClass, "dialog")) {
        return true;
    }
    const std::string id = lowercasedOrEmpty(node.id);
    if (endsWith(id, ":id/parentpanel") || endsWith(id, ":id/grant_dialog")) {
        return true;
    }
    return isFloatingWindowContent(node) || isPermissionPrompt(node);
}

std::vector<const ControlNode*> ControlAlert::dialogs(const ControlNode& under) {
    if (isDialog(under)) {
        return {&under};
    }
    std::vector<const ControlNode*> out;
    for (const ControlNode& child : under.children) {
        std::vector<const ControlNode*> inner = dialogs(child);
        out.insert(out.end(), inner.begin(), inner.end());
    }
    return out;
}

bool ControlAlert::isFloatingWindowContent(const ControlNode& node) {
    if (node.id != "android:id/content" || !(node.frame.height < 0.9)) {
        return false;
    }
    return node.frame.width < 0.95 || hasAlertIDs(node);
}

bool ControlAlert::hasAlertIDs(const ControlNode& node) {
    if (node.id) {
        const std::string id = screentext::lowercased(*node.id);
        if (id.starts_with(kAndroidIdPrefix)) {
            const std::string_view rest = std::string_view(id).substr(kAndroidIdPrefix.size());
            if (std::find(kAlertIDs.begin(), kAlertIDs.end(), rest) != kAlertIDs.end()) {
                return true;
            }
        }
    }
    return std::any_of(node.children.begin(), node.children.end(),
                       [](const ControlNode& child) { return hasAlertIDs(child); });
}

bool ControlAlert::isPermissionPrompt(const ControlNode& node) {
    return std::any_of(node.children.begin(), node.children.end(), [](const ControlNode& child) {
        return child.role == "button" && child.id && contains(*child.id, "kTCCService");
    });
}

std::optional<std::string> ControlAlert::firstLabel(const ControlNode& node) {
    if (node.label) {
        return node.label;
    }
    for (const ControlNode& child : node.children) {
        if (auto found = firstLabel(child)) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<ControlNode> ControlAlert::button(const ControlNode& node) {
    if (node.role == "button") {
        return node;
    }
    if (node.role != "cell" || !node.interactive || node.label || node.children.empty()) {
        return std::nullopt;
    }
    for (const ControlNode& child : node.children) {
        if (auto found = firstLabel(child)) {
            ControlNode out = node;
            out.label = std::move(found);
            return out;
        }
    }
    return std::nullopt;
}

std::optional<ControlAlert> ControlAlert::parse(const ControlTree& tree) {
    const std::vector<const ControlNode*> found = dialogs(tree.root());
    if (found.size() != 1) {
        return std::nullopt;
    }
    const std::vector<const ControlNode*> inside = flattened(*found.front());
    std::vector<ControlNode> buttons = alertButtons(inside);
    if (buttons.empty()) {
        return std::nullopt;
    }
    std::string text = alertText(buttons, inside.data(), inside.data() + inside.size());
    return ControlAlert{*found.front(), std::move(buttons), std::move(text), false};
}

std::optional<ControlAlert> ControlAlert::naming(std::string_view label, const ControlTree& tree) {
    const std::vector<const ControlNode*>& all = tree.nodes();
    std::vector<ControlNode> candidates = alertButtons(all);
    if (candidates.empty()) {
        return std::nullopt;
    }
    const std::string wanted = normalizedLabel(label);
    const bool named = std::any_of(candidates.begin(), candidates.end(), [&](const ControlNode& candidate) {
        return candidate.label && normalizedLabel(*candidate.label) == wanted;
    });
    if (!named) {
        return std::nullopt;
    }
    // The root's own label is the screen's, not the prompt's.
    std::string text = alertText(candidates, all.data() + 1, all.data() + all.size());
    return ControlAlert{tree.root(), std::move(candidates), std::move(text), true};
}

const ControlNode& ControlAlert::choose(const std::optional<std::string>& action,
                                        const std::optional<std::string>& label) const {
    const bool accepting = action && *action == "accept";
    const std::optional<std::string> wanted = label ? std::optional(normalizedLabel(*label)) : std::nullopt;
    const ControlNode* chosen = nullptr;
    int count = 0;
    for (const ControlNode& candidate : buttons) {
        if (!candidate.enabled || !candidate.label) {
            continue;
        }
        const std::string normalized = normalizedLabel(*candidate.label);
        bool match = false;
        if (wanted) {
            match = normalized == *wanted;
        } else if (accepting) {
            match = std::find(kAcceptWords.begin(), kAcceptWords.end(), normalized) != kAcceptWords.end();
        } else {
            match = std::find(kCancelWords.begin(), kCancelWords.end(), normalized) != kCancelWords.end();
        }
        if (match) {
            chosen = &candidate;
            ++count;
        }
    }
    if (count == 1) {
        return *chosen;
    }
    std::string message = "Choose an unambiguous alert button by label. Buttons: ";
    bool first = true;
    for (const ControlNode& candidate : buttons) {
        if (!candidate.label) {
            continue;
        }
        if (!first) {
            message += ", ";
        }
        message += *candidate.label;
        first = false;
    }
    message += ".";
    throw ControlError::notFound(std::move(message));
}

JSONValue ControlAlert::json() const {
    std::vector<JSONValue> list;
    list.reserve(buttons.size());
    for (const ControlNode& each : buttons) {
        list.push_back(each.json(false));
    }
    JSONObject out;
    out["handled"] = JSONValue(false);
    out["text"] = JSONValue(text);
    out["alert"] = root.json(false);
    out["buttons"] = JSONValue(std::move(list));
    if (inferred) {
        out["warning"] = JSONValue(std::string(kInferredWarning));
    }
    return out;
}

std::optional<std::string> ControlAlert::warning(const ControlTree& tree) {
    // One buffer for every element's words: a large tree is read on every snapshot.
    std::string words;
    for (const ControlNode* node : tree.nodes()) {
        words.clear();
        bool first = true;
        for (const auto* part : {&node->label, &node->id, &node->nativeClass}) {
            if (!*part) {
                continue;
            }
            if (!first) {
                words += ' ';
            }
            words += **part;
            first = false;
        }
        screentext::lowercase(words);
        for (std::string_view word : kAuthenticationWords) {
            if (contains(words, word)) {
                return std::string(kPasscodeWarning);
            }
        }
    }
    if (parse(tree)) {
        return std::string(kPasscodeWarning);
    }
    return std::nullopt;
}

std::optional<std::string> ControlAlert::warning(const ControlNode& raw) {
    return warning(ControlTree(raw, 0));
}

bool ControlAlert::isPresent(const ControlNode& raw) {
    return parse(ControlTree(raw, 0)).has_value();
}

} // namespace obrisk
