#include "App/Panels/DeviceState/Views/SubmitField.h"

namespace obrisk {

SubmitField::SubmitField(const QString& placeholder, std::function<void(std::string)> submit, QWidget* parent)
    : PaneLineField(placeholder, false, parent), draft_(std::move(submit)) {
    connect(this, &QLineEdit::textEdited, this,
            [this](const QString& text) { draft_.edit(text.toStdString()); });
    connect(this, &QLineEdit::returnPressed, this, [this] { draft_.submit(); });
}

void SubmitField::setText(const std::string& text) {
    draft_.setText(text);
    showDraft();
}

void SubmitField::showDraft() {
    QString shown = QString::fromStdString(draft_.draft());
    if (QLineEdit::text() != shown) {
        QLineEdit::setText(shown);
    }
}

} // namespace obrisk
