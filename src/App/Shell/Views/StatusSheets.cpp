#include "App/Shell/Views/StatusSheets.h"

namespace obrisk {

StatusSheets::StatusSheets(Dialogs dialogs, QWidget* root) : QWidget(root) {
    setObjectName(QStringLiteral("StatusSheets"));
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    lower();
    report_ = host(reportTitle, dialogs.report);
    info_ = host(infoTitle, dialogs.info);
    pairing_ = host(pairingTitle, dialogs.pairing);
}

StatusSheets::~StatusSheets() = default;

DeviceDialog* StatusSheets::host(std::string_view title, Sheet& sheet) {
    if (sheet.shown == nullptr || !sheet.content) {
        return nullptr;
    }
    return new DeviceDialog(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                            *sheet.shown, std::move(sheet.content), this);
}

} // namespace obrisk
