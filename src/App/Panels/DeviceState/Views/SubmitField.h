#pragma once

// A one-line pane field whose edit stays a draft until Return; then the draft, trimmed of spaces
// and tabs, goes to the owner. A change of the owner's value replaces the draft (see SubmitDraft),
// so an edit survives the pane redrawing for something else and is dropped when another device's
// value comes.
//
//   auto* zone = new SubmitField({.placeholder = QStringLiteral("Time zone")},
//                                [&](std::string text) { apply(text); });
//   zone->setValue(tool.timeZone());        // first shown, and on every redraw of the owner
//
// Main thread only.

#include "App/Panels/DeviceState/SubmitDraft.h"
#include "App/Panes/Views/PaneFields.h"

#include <functional>
#include <string>

namespace obrisk {

class SubmitField : public PaneField {
public:
    SubmitField(Options options, std::function<void(std::string)> submit, QWidget* parent = nullptr);

    // The owner's value in force; the field shows it when it differs from the one last given.
    void setValue(const std::string& value);
    // The next setValue shows its value whatever was typed (another device is shown).
    void discardDraft() { draft_.forgetValue(); }

private:
    SubmitDraft draft_;
};

} // namespace obrisk
