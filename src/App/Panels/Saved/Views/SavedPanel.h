#pragma once

// The Saved tab of the Apps pane: saved links and deep links that open on the shown device with one
// click, and saved notifications that are sent to it with one click. A link is saved by Return in
// its field; a notification by Save under its three fields. Each row shows Remove while the pointer
// is over it. Each section is greyed out with the device's reason while the shown device cannot open
// addresses or take notifications.
//
//   auto* panel = new SavedPanel(devices.shownParts(), devices.install(), savedTool, parent);
//
// Main thread only.

#include "App/Model/Shown/ShownDeviceParts.h"
#include "App/Panes/Views/HoverRow.h"
#include "Runtime/Observable.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace obrisk {

class ControlSection;
class InstallModel;
class PaneButton;
class PaneField;
class SavedTool;
class ToolButton;
class TopEdgeSlide;
class WidgetMotion;

class SavedRow final : public HoverRow {
public:
    SavedRow(const QString& title, const QString& detail, const QString& symbol, const QString& actionName,
             std::function<void()> run, std::function<void()> remove, QWidget* parent = nullptr);
    QString title() const { return title_; }
    ToolButton* actionButton() const { return action_; }
    ToolButton* removeButton() const { return remove_; }
    WidgetMotion& removeMotion() const { return *removeMotion_; }

protected:
    void hoverChanged() override;

private:
    QString title_;
    ToolButton* action_ = nullptr;
    ToolButton* remove_ = nullptr;
    WidgetMotion* removeMotion_ = nullptr;
};

class SavedPanel final : public QWidget {
public:
    SavedPanel(ShownDeviceParts device, InstallModel& install, SavedTool& tool, QWidget* parent = nullptr);
    ~SavedPanel() override;

    // The parts a person reads and clicks, for the tests.
    ControlSection* linksSection() const { return links_; }
    ControlSection* notificationsSection() const { return notifications_; }
    PaneField* linkField() const { return linkField_; }
    PaneField* appField() const { return appField_; }
    PaneField* titleField() const { return titleField_; }
    PaneField* bodyField() const { return bodyField_; }
    PaneButton* saveButton() const { return save_; }
    QLabel* messageLine() const { return message_; }
    TopEdgeSlide* messageSlide() const { return messageSlide_; }
    std::vector<SavedRow*> linkRows() const { return linkRows_; }
    std::vector<SavedRow*> notificationRows() const { return notificationRows_; }
    // The holder a row slides in and out with.
    static TopEdgeSlide* slideOf(SavedRow* row);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildRows();
    // Keeps the rows of items still listed, slides new ones in and listed-no-more ones out.
    std::vector<SavedRow*>
    placeRows(QVBoxLayout& layout, std::map<std::string, TopEdgeSlide*>& shown,
              const std::vector<std::pair<std::string, std::function<SavedRow*()>>>& items);

    ShownDeviceParts device_;
    InstallModel& install_;
    SavedTool& tool_;
    ControlSection* links_ = nullptr;
    ControlSection* notifications_ = nullptr;
    PaneField* linkField_ = nullptr;
    PaneField* appField_ = nullptr;
    PaneField* titleField_ = nullptr;
    PaneField* bodyField_ = nullptr;
    PaneButton* save_ = nullptr;
    QLabel* message_ = nullptr;
    TopEdgeSlide* messageSlide_ = nullptr;
    QWidget* linkList_ = nullptr;
    QVBoxLayout* linkLayout_ = nullptr;
    QWidget* notificationList_ = nullptr;
    QVBoxLayout* notificationLayout_ = nullptr;
    std::vector<SavedRow*> linkRows_;
    std::vector<SavedRow*> notificationRows_;
    std::map<std::string, TopEdgeSlide*> linkSlides_;
    std::map<std::string, TopEdgeSlide*> notificationSlides_;
    std::vector<QPointer<TopEdgeSlide>> leaving_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
