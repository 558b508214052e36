#pragma once

// One preference of the App Data tab's list: its key over an editor of its value, shown for one
// preference after another as the list scrolls and the search changes. The edit stays a draft
// until Return sends it.
//
//   auto* row = new PreferenceRow(parent);
//   row->onSubmit = [&](const ControlPreference& preference, const QString& text) { send(preference, text);
//   }; row->bind(preference, draft.value_or(value));
//
// Main thread only.

#include "DeviceControl/Protocol/ControlConditions.h"

#include <QWidget>

#include <functional>

namespace obrisk {

class ElidedLabel;
class PaneField;

class PreferenceRow final : public QWidget {
public:
    explicit PreferenceRow(QWidget* parent = nullptr);

    // Shows `preference` with `text` in its editor: the value, or a draft kept while the row was away.
    void bind(ControlPreference preference, const QString& text);
    const ControlPreference& preference() const { return preference_; }
    PaneField* field() const { return field_; }
    ElidedLabel* keyLabel() const { return key_; }
    // Return in the editor.
    std::function<void(const ControlPreference&, const QString&)> onSubmit;

private:
    ControlPreference preference_;
    ElidedLabel* key_ = nullptr;
    PaneField* field_ = nullptr;
};

} // namespace obrisk
