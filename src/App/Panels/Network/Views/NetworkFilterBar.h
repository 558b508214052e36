#pragma once

// The network list's filter bar: a search field ("Search"), an "Errors" check box and a Clear
// button (which empties the session's capture) on the first line; on a second line, only while two
// or more apps have spoken on the session, a choice of "All apps" or one of them. It edits only
// the session's filter; the session applies it to its rows.
//
//   auto* bar = new NetworkFilterBar(session, parent);
//
// Main thread only.

#include "Runtime/Observable.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;

namespace obrisk {

class NetworkSession;
class PaneField;
class TopEdgeSlide;
class ToolButton;
template <class Value>
class PaneOptionsOf;

class NetworkFilterBar final : public QWidget {
public:
    using AppChoice = PaneOptionsOf<std::optional<std::string>>;

    explicit NetworkFilterBar(std::shared_ptr<NetworkSession> session, QWidget* parent = nullptr);

    PaneField* search() const { return search_; }
    QCheckBox* errors() const { return errors_; }
    ToolButton* clearButton() const { return clear_; }
    AppChoice* appChoice() const { return apps_; }
    bool showsAppChoice() const;

private:
    void refresh();

    std::shared_ptr<NetworkSession> session_;
    PaneField* search_ = nullptr;
    QCheckBox* errors_ = nullptr;
    ToolButton* clear_ = nullptr;
    AppChoice* apps_ = nullptr;
    TopEdgeSlide* appsSlide_ = nullptr;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
