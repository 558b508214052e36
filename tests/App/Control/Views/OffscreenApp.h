#pragma once

// The one Qt application of the views' tests, on the offscreen platform, and where their pictures go.

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace obrisk::testing {

inline QApplication& offscreenApplication() {
    static int argc = 1;
    static char name[] = "app_control_views_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Saves the widget's picture as <name>.png in $OBRISK_KEEP_SNAPSHOTS, when set, for a person to look at.
inline void keepSnapshot(QWidget& widget, const std::string& name) {
    if (const char* folder = std::getenv("OBRISK_KEEP_SNAPSHOTS")) {
        widget.grab().toImage().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
    }
}

} // namespace obrisk::testing
