/*
 * Stacks a key label over an editor and reuses the pair for one preference after another. Binding
 * stores the preference and fills both widgets; Return in the editor hands that stored preference
 * and the typed text to onSubmit, if it is set.
 */
#include "App/Panels/AppData/Views/PreferenceRow.h"

#include "App/Kit/ElidedLabel.h"
#include "App/Kit/ShellStyle.h"
#include "App/Panes/Views/PaneFields.h"

#include <QVBoxLayout>

namespace obrisk {

namespace preferenceRowDetail {

QString qt(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace preferenceRowDetail

PreferenceRow::PreferenceRow(QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(6, 3, 6, 3);
    stack->setSpacing(2);
    // A long key gives up its middle: its start and end are what tell keys apart.
    key_ = new ElidedLabel(QString(), this);
    key_->setFont(ShellStyle::font(11, QFont::Medium));
    field_ = new PaneField({}, this);
    field_->onSubmit = [this] {
        if (onSubmit) {
            onSubmit(preference_, field_->text());
        }
    };
    stack->addWidget(key_);
    stack->addWidget(field_);
}

void PreferenceRow::bind(ControlPreference preference, const QString& text) {
    // Stored first because the parameter is moved from; the key and type below must come from
    // preference_, which a later Return also submits.
    preference_ = std::move(preference);
    QString key = preferenceRowDetail::qt(preference_.key);
    key_->setFullText(key);
    field_->setPlaceholder(preferenceRowDetail::qt(preference_.type), key);
    field_->setText(text);
}

} // namespace obrisk
