/*
 * Creates the three widgets a guest section reads with and sets them from its state; the section
 * puts them in a layout.
 */
#include "App/Panels/Tune/Guest/Views/GuestReadControls.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/StageCards.h"
#include "App/Panels/Tune/Guest/Views/GuestValueRow.h"
#include "App/Panes/Views/PaneSections.h"

namespace obrisk {

GuestReadControls::GuestReadControls(QWidget* parent, std::string_view readingLabel,
                                     std::function<void()> read)
    : button(new PaneButton(QString(), PaneButton::Kind::secondary, parent)),
      progress(new ProgressRing(12, parent)), error(new TuneNote(QString(), true, parent)) {
    // With the parent as context, the connection ends when the parent is destroyed, so `read` may
    // capture it.
    QObject::connect(button, &QPushButton::clicked, parent, std::move(read));
    progress->setAccessibleName(guestText(readingLabel));
}

void GuestReadControls::show(std::string_view buttonTitle, bool reading,
                             const std::optional<std::string>& failure) {
    button->setText(guestText(buttonTitle));
    // A disabled button sends no clicks, so a press can't restart a running read.
    button->setEnabled(!reading);
    progress->setVisible(reading);
    error->setNote(QString::fromStdString(failure.value_or("")), true);
    error->setVisible(failure.has_value());
}

} // namespace obrisk
