#pragma once

// The button look of the panes and dialogs: the accent fill (primary), a soft fill (secondary), no
// fill (plain) or a red fill (destructive); the loading look adds a small turning arc before the
// title. Disabled buttons are drawn faded.
//
//   auto* save = new PaneButton(QStringLiteral("Save"), PaneButton::Kind::primary, parent);
//   save->setLoading(true);
//
// Main thread only.

#include <QPushButton>

namespace obrisk {

class ProgressRing;

class PaneButton : public QPushButton {
public:
    enum class Kind { primary, secondary, plain, destructive };

    PaneButton(const QString& title, Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    bool loading() const { return loading_; }
    void setLoading(bool loading);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    Kind kind_;
    bool loading_ = false;
    ProgressRing* ring_ = nullptr;
};

} // namespace obrisk
