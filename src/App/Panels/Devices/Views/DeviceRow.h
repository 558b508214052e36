#pragma once

// One device of the device list: the icon of its form, its name with the emulator's profile tag
// (Lean, Headless), one status line (the fleet's phase, why a phone needs setup, or its details with
// link and memory), its connection badges, and a trailing column that keeps its width: a spinner
// while the fleet works on it, Boot and Erase or Shut Down under the pointer, the agent mark or the
// live dot. A click runs the list's action; the context menu boots, shuts down, restores background
// services and asks to erase; the erase question stands inside the row.
//
//   auto* row = new DeviceRow(source, [&] { source.select(target); }, parent);
//   row->setInputs({.target = target, .isSelected = true});
//
// Main thread only.

#include "App/Panels/Devices/DeviceBadge.h"
#include "App/Panes/Views/HoverRow.h"
#include "Devices/Contract/DeviceTarget.h"

#include <QLabel>
#include <QPixmap>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;

namespace obrisk {

class DeviceListSource;
class MotionValue;
class WidgetMotion;
class HudConfirm;
class ProgressRing;
class ToolButton;

// A row of badges beside a device's name: a symbol and its optional word, each with its sentence as
// tooltip and accessible name.
class DeviceBadgeRow : public QWidget {
public:
    explicit DeviceBadgeRow(QWidget* parent = nullptr);
    void setBadges(const std::vector<DeviceBadge>& badges);
    const std::vector<DeviceBadge>& badges() const { return badges_; }

private:
    std::vector<DeviceBadge> badges_;
};

// A device's name in at most two lines at the width it is given: a longer one keeps its start and its
// end around an ellipsis. Its height holds the lines it draws, whatever its layout asks of it.
class DeviceRowName : public QLabel {
public:
    explicit DeviceRowName(QWidget* parent = nullptr) : QLabel(parent) { }
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    // As wide as the whole name on one line; it gives way down to a few characters.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The list asks every row for its height at a width on each layout, several times over; a
    // wrapped label lays its text out for each answer, so the answers for the text shown are kept.
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();

    QString full_;
    int fittedWidth_ = -1;
    struct Measured {
        int width = -1;
        int height = 0;
    };
    mutable QString measuredText_;
    mutable std::array<Measured, 4> measured_{};
    mutable std::size_t nextMeasured_ = 0;
};

// A row's column of lines, which answers the list's height questions from what it measured at the
// last few widths until something in it changes. The list asks each row at its natural width (for
// its size hint) and at the width it has, on every layout pass, and a box layout keeps one answer,
// so each pass would lay the whole row out again for each question.
class DeviceRowColumn final : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;
    int heightForWidth(int width) const override;
    int minimumHeightForWidth(int width) const override;
    void invalidate() override;

private:
    struct Measured {
        int width = std::numeric_limits<int>::min(); // none
        int height = 0;
        int minimum = 0;
    };
    const Measured& measured(int width) const;

    mutable std::array<Measured, 4> measured_{};
    mutable std::size_t next_ = 0;
};

class DeviceRow final : public HoverRow {
public:
    struct Inputs {
        DeviceTarget target;
        bool isSelected = false;
        bool isLive = false;
        bool hasAgent = false;
        std::optional<std::uint64_t> memory;
        std::optional<std::string> liveLink;
        bool isReconnecting = false;
        std::optional<std::string> phase; // the fleet's work on the device
        bool canManage = false;
        bool confirmingErase = false;
        bool operator==(const Inputs&) const = default;
    };

    DeviceRow(DeviceListSource& source, std::function<void()> action, QWidget* parent = nullptr);
    ~DeviceRow() override;

    void setInputs(Inputs inputs);
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    const Inputs& inputs() const { return inputs_; }
    // Whether the list's search keeps the row. A listed row keeps its room in the list while it is
    // hidden, and the list shows it while it lies in the view; an unlisted one hides and
    // gives its room up.
    void setListed(bool listed);
    bool isListed() const { return listed_; }

    // What the row shows, for tests and accessibility.
    QString nameText() const;
    QString statusText() const;
    QString profileText() const;
    const std::vector<DeviceBadge>& badges() const;
    // The trailing column's content: "spinner", "Boot Erase", "Shut Down", "agent", "live" or "".
    QString trailing() const;
    QWidget* trailingColumn() const { return trailing_; }
    // How far the selection fill has come in (0 none, 1 whole), and the fades of the spinner, the
    // agent mark and the live dot.
    MotionValue& selectionMotion() const { return *selection_; }
    std::array<WidgetMotion*, 3> indicatorMotions() const {
        return {spinnerMotion_, agentMotion_, liveMotion_};
    }
    HudConfirm* eraseConfirm() const { return confirm_; }
    // The context menu as it opens (the caller owns it); none when it would be empty.
    QMenu* buildMenu();
    // Sets the profile tag as its lookup would.
    void setProfileName(std::string name);
    // Where the row draws the icon of the device's form, and the icon itself.
    QRect iconRect() const;
    const QPixmap& icon() const { return icon_; }

protected:
    void hoverChanged() override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refresh();
    void lookUpProfile();
    std::array<QWidget*, 6> trailingPieces() const;

    DeviceListSource& source_;
    std::function<void()> action_;
    Inputs inputs_;
    bool made_ = false;
    bool listed_ = false;
    std::string profileName_;
    std::string profileFor_; // the id whose profile was asked for
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QWidget* main_ = nullptr;
    static constexpr int iconSize = 16;
    QSpacerItem* iconRoom_ = nullptr; // in the main part's layout, owned by it
    QPixmap icon_;
    DeviceRowName* name_ = nullptr;
    QLabel* profile_ = nullptr;
    QLabel* status_ = nullptr;
    DeviceBadgeRow* badgeRow_ = nullptr;
    QWidget* trailing_ = nullptr;
    ProgressRing* spinner_ = nullptr;
    ToolButton* boot_ = nullptr;
    ToolButton* erase_ = nullptr;
    ToolButton* shutDown_ = nullptr;
    QLabel* agent_ = nullptr;
    QLabel* live_ = nullptr;
    WidgetMotion* spinnerMotion_ = nullptr;
    WidgetMotion* agentMotion_ = nullptr;
    WidgetMotion* liveMotion_ = nullptr;
    MotionValue* selection_ = nullptr;
    HudConfirm* confirm_ = nullptr;
};

} // namespace obrisk
