#pragma once

// Small pieces both emulator section widgets are built from: a text of the state as Qt text, and a
// bare column.
//
// Main thread only; light header.

#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <string_view>

namespace obrisk::emulatorViews {

inline QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A column of `widget`'s own, without margins.
inline QVBoxLayout* column(QWidget* widget, int spacing) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace obrisk::emulatorViews
