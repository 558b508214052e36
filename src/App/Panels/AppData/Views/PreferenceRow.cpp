#include "App/Panels/AppData/Views/PreferenceRow.h"

#include "App/Kit/ShellStyle.h"
#include "App/Panes/Views/PaneFields.h"

#include <QLabel>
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
    key_ = new QLabel(this);
    key_->setTextFormat(Qt::PlainText);
    key_->setFont(ShellStyle::font(11, QFont::Medium));
    key_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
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
    preference_ = std::move(preference);
    QString key = preferenceRowDetail::qt(preference_.key);
    key_->setText(key);
    field_->setPlaceholder(preferenceRowDetail::qt(preference_.type), key);
    field_->setText(text);
}

} // namespace obrisk
