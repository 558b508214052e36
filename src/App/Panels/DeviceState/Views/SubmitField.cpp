#include "App/Panels/DeviceState/Views/SubmitField.h"

namespace obrisk {

SubmitField::SubmitField(Options options, std::function<void(std::string)> submit, QWidget* parent)
    : PaneField(std::move(options), parent), draft_(std::move(submit)) {
    onTextChanged = [this](const QString& text) { draft_.edit(text.toStdString()); };
    onSubmit = [this] {
        draft_.edit(text().toStdString());
        draft_.submit();
    };
}

void SubmitField::setValue(const std::string& value) {
    draft_.setText(value);
    QString shown = QString::fromStdString(draft_.draft());
    if (text() != shown) {
        setText(shown);
    }
}

} // namespace obrisk
