#include "App/Shell/Views/DesktopQt.h"

#include "Runtime/OneShot.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QWindow>

namespace obrisk {

std::optional<std::string> QtPasteboard::text() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) {
        return std::nullopt;
    }
    return data->text().toStdString();
}

void QtPasteboard::setPNG(std::string bytes) {
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"),
                  QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    QGuiApplication::clipboard()->setMimeData(data);
}

boost::asio::awaitable<std::optional<std::filesystem::path>>
QtFilePicker::chooseToOpen(FileOpenRequest request) {
    OneShot<std::optional<std::filesystem::path>> answer;
    // A window of its own, not attached to the stage; it goes when answered.
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(request.title));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // The toolkit's dialog picks either files or folders; a caller that takes both (an app bundle
    // is a folder) gets a dialog where either can be chosen by name.
    dialog->setFileMode(request.files ? QFileDialog::ExistingFile : QFileDialog::Directory);
    if (request.files && request.folders) {
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setFileMode(QFileDialog::AnyFile);
    }
    dialog->setLabelText(QFileDialog::LookIn, QString::fromStdString(request.message));
    dialog->setToolTip(QString::fromStdString(request.message));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        std::optional<std::filesystem::path> chosen;
        QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty()) {
            chosen = std::filesystem::path(files.front().toStdString());
        }
        answer.settle(std::move(chosen));
    });
    dialog->open();
    co_return co_await answer.value();
}

std::optional<double> QtScreenMetrics::keyWindowScale() const {
    if (QWindow* window = QGuiApplication::focusWindow()) {
        return window->devicePixelRatio();
    }
    return std::nullopt;
}

std::optional<ScreenArea> QtScreenMetrics::visibleArea() const {
    QScreen* screen = nullptr;
    if (QWindow* window = QGuiApplication::focusWindow()) {
        screen = window->screen();
    }
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return std::nullopt;
    }
    QRect area = screen->availableGeometry();
    return ScreenArea{double(area.x()), double(area.y()), double(area.width()), double(area.height())};
}

} // namespace obrisk
