#pragma once

// Puts text taken from captured traffic on the clipboard marked as a secret: a curl command carries
// the request's headers and body, cookies and bearer tokens included, and a clipboard manager that
// keeps a history would otherwise store them for good. The mark is the desktops' convention, the
// format "x-kde-passwordManagerHint" holding "secret", beside the plain text; the text itself is
// never logged.
//
//   NetworkClipboard::copy(CurlExport::command(record));
//
// Main thread only.

#include <QString>

#include <string>

class QMimeData;

namespace obrisk::NetworkClipboard {

inline constexpr char hintFormat[] = "x-kde-passwordManagerHint";
inline constexpr char hintSecret[] = "secret";

// The clipboard contents for `text`: the text and the secret mark.
QMimeData* secretData(const QString& text);
void copy(const std::string& text);

} // namespace obrisk::NetworkClipboard
