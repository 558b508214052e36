/*
 * Builds all of its content once, in the constructor, from its own copy of the preview: the
 * question with its two buttons, then the notes, then a line for each change. There is no way to
 * load another preview into it, so a different one needs a new view.
 */
#include "App/Panels/Tune/Services/Views/TuneServicePreviewView.h"

#include "App/Kit/ShellStyle.h"
#include "App/Panels/Tune/Services/Views/TuneElidedLabel.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSections.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace obrisk {

TuneServicePreviewView::TuneServicePreviewView(TuneServicePreview preview, const QString& deviceName,
                                               std::function<void()> cancel, std::function<void()> confirm,
                                               QWidget* parent)
    : QWidget(parent), preview_(std::move(preview)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // Read from preview_, since the parameter of the same content has already been moved from.
    confirm_ = new HudConfirm(QString::fromStdString(preview_.message(deviceName.toStdString())),
                              QString::fromStdString(preview_.actionTitle()), std::move(cancel),
                              std::move(confirm), this);
    column->addWidget(confirm_);
    for (const std::string& text : preview_.notes()) {
        auto* note = new TuneNote(QString::fromStdString(text), false, this);
        column->addWidget(note);
        notes_.push_back(note);
    }
    for (const auto& [label, value] : preview_.lines()) {
        auto* line = new QWidget(this);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* name = new TuneElidedLabel(QString::fromStdString(label), 11, line);
        auto* change = new QLabel(QString::fromStdString(value), line);
        change->setFont(ShellStyle::font(11));
        change->setTextFormat(Qt::PlainText);
        colourText(name, ShellStyle::primary());
        colourText(change, ShellStyle::secondary());
        // The name takes the spare width while the change keeps its natural size, so in a narrow
        // pane it is the name that is shortened.
        row->addWidget(name, 1);
        row->addWidget(change);
        column->addWidget(line);
        // These pointers are for lookup only; the widgets belong to the view through their
        // parents.
        lines_.emplace_back(name, change);
    }
}

} // namespace obrisk
