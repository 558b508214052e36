#include "App/Kit/FileDialogStart.h"

#include <QDir>
#include <QFileDialog>
#include <QString>

namespace obrisk {

QString dialogStartFolder() {
    return QDir::homePath();
}

void startInHome(QFileDialog& dialog) {
    dialog.setDirectory(dialogStartFolder());
}

} // namespace obrisk
