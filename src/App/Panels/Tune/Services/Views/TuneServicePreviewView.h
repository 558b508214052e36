#pragma once

// A previewed service change waiting for the person: the question with Cancel and the confirm
// button ("Apply now" for a booted simulator, "Restore" or "Apply" for next boot), notes about what
// else happens, and one line per changed launchd label with its override before and after.
//
//   auto* view = new TuneServicePreviewView(preview, QStringLiteral("iPhone 17"), cancel, confirm, parent);
//
// Main thread only.

#include "App/Panels/Tune/Services/TuneServicePreview.h"

#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QLabel;

namespace obrisk {

class HudConfirm;
class TuneElidedLabel;
class TuneNote;

class TuneServicePreviewView : public QWidget {
public:
    TuneServicePreviewView(TuneServicePreview preview, const QString& deviceName,
                           std::function<void()> cancel, std::function<void()> confirm,
                           QWidget* parent = nullptr);

    const TuneServicePreview& preview() const { return preview_; }
    HudConfirm* confirmation() const { return confirm_; }
    const std::vector<TuneNote*>& notes() const { return notes_; }
    // (label, value) of each changed label, top to bottom.
    const std::vector<std::pair<TuneElidedLabel*, QLabel*>>& lines() const { return lines_; }

private:
    TuneServicePreview preview_;
    HudConfirm* confirm_ = nullptr;
    std::vector<TuneNote*> notes_;
    std::vector<std::pair<TuneElidedLabel*, QLabel*>> lines_;
};

} // namespace obrisk
