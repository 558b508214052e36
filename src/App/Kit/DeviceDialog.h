#pragma once

// A titled, closable panel attached to the window of an anchor widget, shown while a flag is set.
// The flag is bound both ways: setting it opens the panel; the content's dismissal action or the
// panel's close button clears it; clearing it from anywhere closes the panel. Each showing builds
// fresh content, so what the person left in a closed dialog does not come back.
//
//   auto* dialog = new DeviceDialog(QStringLiteral("Send Feedback"), status.showsReport,
//       [&](std::shared_ptr<DeviceDialogDismissal> dismissal) { return new SheetView(dismissal); },
//       anchor);                             // owned by the anchor
//
// A panel opens centred over the anchor's window and takes the keyboard, except in a self-test run,
// where it opens behind the other windows and leaves the person's focus alone.
//
// Main thread only; the flag must be changed on the main thread.

#include "Runtime/Observable.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace obrisk {

// What content calls to close its dialog. The action is dropped once the dialog has closed, so a
// content that outlives its panel (a save still writing) closes nothing.
class DeviceDialogDismissal {
public:
    std::function<void()> action;
    void operator()() const {
        if (auto run = action) {
            run();
        }
    }
};

class DeviceDialog : public QObject {
public:
    using Content = std::function<QWidget*(std::shared_ptr<DeviceDialogDismissal>)>;

    DeviceDialog(QString title, Observable<bool>& isPresented, Content content, QWidget* anchor);
    ~DeviceDialog() override;

    // Whether this run is a self-test (panels open behind, without focus). Set once at start.
    static void setSelfTest(bool selfTest);

    // The open panel and its content, or nullptr while closed.
    QWidget* panel() const { return panel_; }
    QWidget* content() const { return content_; }

private:
    void present();
    void close();
    void closedByPerson();

    QString title_;
    Observable<bool>& isPresented_;
    Content makeContent_;
    QPointer<QWidget> anchor_;
    QPointer<QWidget> panel_;
    QPointer<QWidget> content_;
    std::shared_ptr<DeviceDialogDismissal> dismissal_;
    Subscription watch_;
};

} // namespace obrisk
