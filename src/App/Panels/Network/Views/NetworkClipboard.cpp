#include "App/Panels/Network/Views/NetworkClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace obrisk::NetworkClipboard {

QMimeData* secretData(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(QString::fromLatin1(hintFormat), QByteArray(hintSecret));
    return data;
}

void copy(const std::string& text) {
    // The clipboard takes the contents over and drops whatever it held before.
    QGuiApplication::clipboard()->setMimeData(secretData(QString::fromStdString(text)),
                                              QClipboard::Clipboard);
}

} // namespace obrisk::NetworkClipboard
