/*
 * Builds the system tray icon and its context menu, and draws the icon in code instead of loading
 * an image. Menu entries act through the picture, the tool panes, the settings and two callbacks
 * passed in, so those references must outlive this object. The stored setting, not the menu's
 * check mark, is the truth for the keep-running choice.
 */
#include "App/Shell/Views/StatusMenu.h"

#include "App/ShellAreas/ShellPicture.h"
#include "App/ShellAreas/ShellTools.h"
#include "Runtime/Settings.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace obrisk {

namespace statusmenu_detail {

QPixmap statusGlyph(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 16-unit grid whose origin is at the bottom left.
    painter.scale(size / 16.0, -size / 16.0);
    // With the flipped scale this maps y to (16 - y) * size / 16, so at size 32 the tip at y 15
    // lands 2 pixels from the top.
    painter.translate(0, -16);
    QPainterPath arrow;
    arrow.moveTo(8, 15);
    arrow.lineTo(14.5, 1.5);
    arrow.lineTo(8, 6);
    arrow.lineTo(1.5, 1.5);
    arrow.closeSubpath();
    painter.fillPath(arrow, QColor(0, 0, 0));
    QPainterPath base;
    // The apex at 4.8 stays below the arrow's notch at 6, leaving a gap between the two shapes.
    base.moveTo(8, 4.8);
    base.lineTo(13.6, 1);
    base.lineTo(2.4, 1);
    base.closeSubpath();
    painter.fillPath(base, QColor(0, 0, 0, 143));
    return pixmap;
}

} // namespace statusmenu_detail

StatusMenu::StatusMenu(ShellPicture& picture, ShellTools& tools, Settings& settings,
                       std::function<void()> showWindow, std::function<void()> quit)
    : picture_(picture), tools_(tools), settings_(settings), showWindow_(std::move(showWindow)),
      quit_(std::move(quit)), menu_(std::make_unique<QMenu>()) {
    QMenu& menu = *menu_;
    QObject::connect(menu.addAction(QStringLiteral("Open Obrisk Devices")), &QAction::triggered,
                     [this] { showWindow_(); });
    QObject::connect(menu.addAction(QStringLiteral("Devices / Setup")), &QAction::triggered, [this] {
        // Set before the window is shown, so it comes up with the devices already chosen.
        picture_.setShowsDevices(true);
        showWindow_();
    });
    QObject::connect(menu.addAction(QStringLiteral("Connect an Agent")), &QAction::triggered, [this] {
        tools_.panes().open(ToolPanel::agents);
        showWindow_();
    });
    menu.addSeparator();
    keepRunning_ = menu.addAction(QStringLiteral("Keep Running in Menu Bar"));
    keepRunning_->setCheckable(true);
    QObject::connect(keepRunning_, &QAction::triggered, [this] {
        // Inverts the stored value rather than reading the action's own check state; an unset key
        // counts as false, so the first click stores true.
        bool on = settings_.boolean(keepRunningKey).value_or(false);
        settings_.setValue(keepRunningKey, !on);
    });
    menu.addSeparator();
    QObject::connect(menu.addAction(QStringLiteral("Quit Obrisk Devices")), &QAction::triggered,
                     [this] { quit_(); });
    // The mark follows the setting each time the menu opens, whoever changed it.
    QObject::connect(&menu, &QMenu::aboutToShow,
                     [this] { keepRunning_->setChecked(settings_.boolean(keepRunningKey).value_or(false)); });

    tray_ = std::make_unique<QSystemTrayIcon>(icon());
    tray_->setToolTip(QStringLiteral("Obrisk Devices"));
    // The tray icon does not take ownership of the menu; menu_ keeps it.
    tray_->setContextMenu(menu_.get());
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_->show();
    }
}

StatusMenu::~StatusMenu() {
    // The icon goes first, while the menu it points to still exists, whatever order the members
    // are declared in.
    tray_.reset();
}

QIcon StatusMenu::icon() {
    QIcon icon;
    // Each size is drawn afresh from the outline, so none is a scaled bitmap.
    for (int size : {16, 22, 32, 48}) {
        icon.addPixmap(statusmenu_detail::statusGlyph(size));
    }
    return icon;
}

} // namespace obrisk
