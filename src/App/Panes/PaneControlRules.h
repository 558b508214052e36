#pragma once

// What the shared pane controls show for the values their panels give them: which option of a
// picker is chosen, what a drop-down's button reads, and what a control section dims and footnotes.
//
//   auto chosen = PaneChoice::index(std::vector{Level::info, Level::debug}, Level::debug);   // 1
//   SectionLook look = SectionLook::of({.reason = "Needs a live device.", .explains = true});
//
// Light header: standard library only.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace obrisk {

namespace PaneChoice {

// The first option equal to `selection`, or none (no thumb, no check mark).
template <class Value>
std::optional<std::size_t> index(const std::vector<Value>& values, const Value& selection) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] == selection) {
            return i;
        }
    }
    return std::nullopt;
}

// The label of the first pair whose value is `selection`; empty when none is.
template <class Value, class Label>
Label label(const std::vector<std::pair<Value, Label>>& options, const Value& selection) {
    for (const auto& [value, label] : options) {
        if (value == selection) {
            return label;
        }
    }
    return Label{};
}

} // namespace PaneChoice

// A titled group of controls: a reason switches them off (dimmed to 0.4) and, when the section
// explains itself, becomes the footnote; otherwise the footnote is the last action's result.
struct SectionLook {
    struct Input {
        std::optional<std::string> reason{};
        std::optional<std::string> result{};
        bool explains = false;
    };

    bool enabled = true;
    double contentOpacity = 1;
    std::optional<std::string> footnote;

    static SectionLook of(const Input& input);
    bool operator==(const SectionLook&) const = default;
};

} // namespace obrisk
