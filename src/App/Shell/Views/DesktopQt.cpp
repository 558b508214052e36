#include "App/Shell/Views/DesktopQt.h"

#include "App/Kit/FileDialogStart.h"
#include "Runtime/OneShot.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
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

namespace desktopQtDetail {

// The open dialog for a caller that takes files and folders alike. The toolkit's dialog, asked for
// any file, opens every folder it is given instead of choosing it; a folder named with an extension
// is a package (an app bundle is one), so that one is chosen, as a file would be.
class PackageFileDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (fileMode() == QFileDialog::AnyFile && !chosen.isEmpty()) {
            const QFileInfo info(chosen.front());
            if (info.isDir() && !info.suffix().isEmpty() && !info.fileName().startsWith(QLatin1Char('.'))) {
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }
};

} // namespace desktopQtDetail

boost::asio::awaitable<std::optional<std::filesystem::path>>
QtFilePicker::chooseToOpen(FileOpenRequest request) {
    OneShot<std::optional<std::filesystem::path>> answer;
    // A window of its own, not attached to the stage; it goes when answered.
    auto* dialog = new desktopQtDetail::PackageFileDialog(nullptr, QString::fromStdString(request.title));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    startInHome(*dialog);
    // The toolkit's dialog picks either files or folders; a caller that takes both (an app bundle
    // is a folder) gets a dialog where a file or a package can be chosen.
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
