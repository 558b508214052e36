#pragma once

// The detail of one captured request, in place of the list: a header row (Back, the method, the
// status, "Copy as cURL"), and under it a column that scrolls: the URL, the error when there is one
// (even an empty one), a summary line ("250 ms · 1.2 KB · h2 · mocked by Skarvo · com.shop.app",
// empty parts left out), the timing bars when any phase was reported, the request's and the
// response's headers and bodies (a section without entries is left out, title and all), and a note
// last when the capture cut a body. Bodies show their first 65,536 bytes at most.
//
// "Copy as cURL" puts the request as a curl command on the clipboard, marked secret, and then reads
// "Copied" for as long as this detail stays open.
//
//   auto* detail = new NetworkDetail(record, [&] { session->select(std::nullopt); }, parent);
//
// Main thread only.

#include "SkarvoClient/NetworkRecord.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;

namespace obrisk {

class FittedText;
class NetworkTimingBars;
class ToolButton;

class NetworkDetail final : public QWidget {
public:
    static constexpr std::size_t shownBodyBytes = 65536;
    static constexpr char truncatedNote[] = "Bodies stop at 256 KB here. Skarvo Studio has the rest.";

    NetworkDetail(NetworkRecord record, std::function<void()> back, QWidget* parent = nullptr);

    // The summary line's parts joined with " · ", empty parts left out.
    static std::string facts(const NetworkRecord& record);
    // The body as shown: its first 65,536 bytes, a character cut there read as U+FFFD; nothing for
    // an absent or empty body.
    static std::optional<std::string> bodyText(const std::optional<std::string>& body);

    const NetworkRecord& record() const { return record_; }
    bool copied() const { return copied_; }
    // Reads "Copied" without copying (the same request, brought up to date, in a new detail).
    void markCopied();
    ToolButton* backButton() const { return back_; }
    ToolButton* copyButton() const { return copy_; }
    QLabel* methodLabel() const { return method_; }
    QLabel* statusLabel() const { return status_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The column's parts in order, each named by what it shows: "url", "error", "facts", "timing",
    // "requestHeaders", "requestBody", "responseHeaders", "responseBody", "note".
    std::vector<QWidget*> parts() const;
    QWidget* part(const QString& name) const;
    NetworkTimingBars* timingBars() const { return bars_; }

private:
    void copyCurl();
    void addHeaders(const char* name, const char* title, const std::vector<NetworkHeader>& headers);
    void addBody(const char* name, const char* title, const std::optional<std::string>& body);
    // A titled section at the column's end, named `name`, and its text.
    FittedText* addSection(const char* name, const char* title);

    NetworkRecord record_;
    bool copied_ = false;
    ToolButton* back_ = nullptr;
    ToolButton* copy_ = nullptr;
    QLabel* method_ = nullptr;
    QLabel* status_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    NetworkTimingBars* bars_ = nullptr;
};

} // namespace obrisk
