#pragma once

// A one-line pane field whose edit stays a draft until Return; then the draft, trimmed of spaces
// and tabs, goes to the owner. A change of the owner's value replaces the draft (see SubmitDraft).
//
//   auto* zone = new SubmitField(QStringLiteral("Time zone"), [&](std::string text) { apply(text); });
//   zone->setText(tool.timeZone());         // first shown, and whenever the owner's value changes
//
// Main thread only.

#include "App/Panels/DeviceState/SubmitDraft.h"
#include "App/Panels/DeviceState/Views/PaneLineField.h"

#include <functional>
#include <string>

namespace obrisk {

class SubmitField : public PaneLineField {
public:
    SubmitField(const QString& placeholder, std::function<void(std::string)> submit,
                QWidget* parent = nullptr);

    // The owner's value in force.
    void setText(const std::string& text);

private:
    void showDraft();

    SubmitDraft draft_;
};

} // namespace obrisk
