#include "App/Panels/Tune/Services/Views/QtProfileFileDialogs.h"

#include "App/Kit/FileDialogStart.h"
#include "App/Panels/Tune/Services/SimulatorProfileDocument.h"
#include "Runtime/OneShot.h"

#include <QFileDialog>

namespace obrisk {

namespace qtprofiledialogs_detail {

// Shows the dialog on its own (not tied to the pane, which may go first) and answers its one file.
boost::asio::awaitable<std::optional<std::filesystem::path>> ask(QFileDialog* dialog) {
    startInHome(*dialog);
    OneShot<std::optional<std::filesystem::path>> answer;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString extension =
        QString::fromUtf8(SimulatorProfileDocument::fileExtension.data(),
                          static_cast<int>(SimulatorProfileDocument::fileExtension.size()));
    dialog->setNameFilter(QStringLiteral("JSON (*.%1)").arg(extension));
    dialog->setDefaultSuffix(extension);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        std::optional<std::filesystem::path> chosen;
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty()) {
            chosen = std::filesystem::path(files.front().toStdString());
        }
        answer.settle(std::move(chosen));
    });
    dialog->open();
    co_return co_await answer.value();
}

} // namespace qtprofiledialogs_detail

boost::asio::awaitable<std::optional<std::filesystem::path>> QtProfileFileDialogs::chooseToOpen() {
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Import Profile"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    co_return co_await qtprofiledialogs_detail::ask(dialog);
}

boost::asio::awaitable<std::optional<std::filesystem::path>>
QtProfileFileDialogs::chooseToSave(std::string defaultName) {
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Export Profile"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(QString::fromStdString(defaultName) + QStringLiteral(".") +
                       QString::fromUtf8(SimulatorProfileDocument::fileExtension.data(),
                                         static_cast<int>(SimulatorProfileDocument::fileExtension.size())));
    co_return co_await qtprofiledialogs_detail::ask(dialog);
}

} // namespace obrisk
