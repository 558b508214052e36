#pragma once

// The Wi-Fi pairing sheet: one guide per iPhone or iPad it is given and, when asked for, the form
// that pairs an Android phone through the debug bridge's wireless pairing (the address and code
// the phone shows). A row of buttons ends it: Back (when given), Close (closes the hosting dialog)
// and Pair (with the Android form; Return presses it while it is enabled). The sheet never closes
// itself; what it learns reaches the app through `onPaired`. Its guides can be given again while it
// shows (the phones to guide changed): what the person typed into the form stays.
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
class QScrollArea;
class QVBoxLayout;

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

    // Shows these guides, in order, where the guides stand: one already shown and given again
    // stays as it is, the others go (the sheet takes the new ones). The form keeps its texts.
    void setGuides(std::vector<QWidget*> guides);
    const std::vector<QWidget*>& guides() const { return guides_; }
    // Keeps `watch` for as long as the sheet lives (what gives it its guides again).
    void keep(Subscription watch) { watches_.push_back(std::move(watch)); }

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
    // The scrolling part as tall as its content, within what the screen leaves.
    void fitScroll();

    std::shared_ptr<WifiPairing> form_;
    std::shared_ptr<DeviceDialogDismissal> dialog_;
    bool showsAndroid_ = false;
    QWidget* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* guidesBox_ = nullptr;
    QVBoxLayout* guidesColumn_ = nullptr;
    std::vector<QWidget*> guides_;
    QWidget* divider_ = nullptr; // between the guides and the Android form
    QLabel* trust_ = nullptr; // how an iPhone pairs, without the form and without guides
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
