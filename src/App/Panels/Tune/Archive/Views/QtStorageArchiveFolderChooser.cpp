#include "App/Panels/Tune/Archive/Views/QtStorageArchiveFolderChooser.h"

#include "App/Kit/FileDialogStart.h"
#include "Runtime/OneShot.h"

#include <QFileDialog>

namespace obrisk {

boost::asio::awaitable<std::optional<std::filesystem::path>> QtStorageArchiveFolderChooser::chooseFolder() {
    // On its own (not tied to the pane, which may go first); it answers its one folder or none.
    auto* dialog = new QFileDialog(nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    startInHome(*dialog);
    OneShot<std::optional<std::filesystem::path>> answer;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        std::optional<std::filesystem::path> chosen;
        const QStringList folders = dialog->selectedFiles();
        if (result == QDialog::Accepted && !folders.isEmpty() && !folders.front().isEmpty()) {
            chosen = std::filesystem::path(folders.front().toStdString());
        }
        answer.settle(std::move(chosen));
    });
    dialog->open();
    co_return co_await answer.value();
}

} // namespace obrisk
