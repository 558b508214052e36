#include "App/Panels/Network/Views/SkarvoLinks.h"

#include "SkarvoClient/SkarvoStudio.h"

#include <QDesktopServices>
#include <QUrl>

namespace obrisk {

SkarvoLinks SkarvoLinks::live() {
    return {
        .studioInstalled = [] { return SkarvoHub::studioURL().has_value(); },
        .openStudio = [] { SkarvoHub::openStudio(); },
        .openPage =
            [](const std::string& address) {
                // An address that does not form opens nothing, and a refusal is not reported.
                const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
                if (url.isValid()) {
                    QDesktopServices::openUrl(url);
                }
            },
    };
}

} // namespace obrisk
