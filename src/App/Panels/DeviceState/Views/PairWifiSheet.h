#pragma once

// The Wi-Fi pairing sheet: one guide per iPhone or iPad it is given and, when asked for, the form
// that pairs an Android phone through the debug bridge's wireless pairing (the address and code
// the phone shows). A row of buttons ends it: Back (when given), Close (closes the hosting dialog)
// and Pair (with the Android form; Return presses it while it is enabled). The sheet never closes
// itself; what it learns reaches the app through `onPaired`.
//
//   PairWifiSheet::Options options;
//   options.showsAndroid = true;
//   options.pair = [&](auto address, auto code) { return links.pair(address, code); };
//   auto* sheet = new PairWifiSheet(main.executor(), std::move(options), dismissal);
//
// Main thread only.

#include "App/Panels/DeviceState/WifiPairing.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;

namespace obrisk {

class DeviceDialogDismissal;
class PaneButton;
class PaneLineField;
class WidgetMotion;

class PairWifiSheet : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // The iPhone and iPad guides, in order (made by the caller, as WifiGuideView::forRows does).
        std::vector<QWidget*> iphones;
        bool showsAndroid = false;
        std::function<void()> onBack; // empty: no Back button
        std::function<void()> onPaired;
        WifiPairing::Pair pair;
    };

    static constexpr int sheetWidth = 465;
    // Screen height kept free of the scrolling part: the dialog's title, the buttons and margins.
    static constexpr int reservedHeight = 220;

    PairWifiSheet(Executor main, Options options, std::shared_ptr<DeviceDialogDismissal> dialog,
                  QWidget* parent = nullptr);
    ~PairWifiSheet() override;

    const std::shared_ptr<WifiPairing>& form() const { return form_; }
    PaneLineField* address() const { return address_; }
    PaneLineField* code() const { return code_; }
    PaneButton* pairButton() const { return pair_; }
    PaneButton* closeButton() const { return close_; }
    PaneButton* backButton() const { return back_; }
    QLabel* message() const { return message_; }
    WidgetMotion* messageMotion() const { return messageMotion_; }
    QLabel* heading() const { return heading_; }

private:
    void refresh();

    std::shared_ptr<WifiPairing> form_;
    std::shared_ptr<DeviceDialogDismissal> dialog_;
    QLabel* heading_ = nullptr;
    PaneLineField* address_ = nullptr;
    PaneLineField* code_ = nullptr;
    QLabel* message_ = nullptr;
    WidgetMotion* messageMotion_ = nullptr;
    PaneButton* back_ = nullptr;
    PaneButton* close_ = nullptr;
    PaneButton* pair_ = nullptr;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
