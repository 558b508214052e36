#pragma once

// The "Send Feedback" sheet: the person's description, the window-screenshot choice with a preview
// of the very picture a save includes, what the report holds, the last outcome and the buttons
// Copy Diagnostics, Cancel and Save Report…, all bound to a ReportSheetModel. Return saves (unless
// a capture or a save runs), Escape cancels (unless a save runs).
//
//   auto sheet = std::make_shared<ReportSheetModel>(main, host, platform);
//   auto* view = new ReportSheetView(sheet, watchLivePhone);   // starts the crash count and capture
//
// QtReportSheetPlatform is the sheet's toolkit side: the stage window's picture, the save panel,
// showing the saved file, the clipboard and closing the hosting dialog.
//
// Main thread only.

#include "App/Feedback/ReportSheetModel.h"
#include "App/Kit/DeviceDialog.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;

namespace obrisk {

class MainExecutor;
class PaneButton;
class ProgressRing;
class QtReportSheetPlatform;
class TopEdgeSlide;

class ReportSheetView : public QWidget {
public:
    // Calls `changed` with whether a real phone is live each time that may have changed, for as
    // long as the returned subscription lives.
    using LivePhoneWatch = std::function<Subscription(std::function<void(bool live)> changed)>;

    static constexpr int sheetWidth = 500;

    // What a dialog needs to make a fresh sheet at each opening.
    struct Parts {
        MainExecutor* main = nullptr;
        std::shared_ptr<FeedbackHost> host;
        LivePhoneWatch watchLivePhone;
        std::function<bool(const QWidget*)> isStage;
        std::function<ReportSources()> sources = &ReportSources::process;
        // Tests put their own save panel and file manager in place here.
        std::function<void(QtReportSheetPlatform&)> adjust;
    };
    static DeviceDialog::Content content(Parts parts);

    ReportSheetView(std::shared_ptr<ReportSheetModel> sheet, LivePhoneWatch watchLivePhone,
                    QWidget* parent = nullptr);
    ~ReportSheetView() override;

    const std::shared_ptr<ReportSheetModel>& sheet() const { return sheet_; }
    QPlainTextEdit* noteEditor() const { return note_; }
    QCheckBox* screenshotBox() const { return include_; }
    QLabel* phoneNote() const { return phoneNote_; }
    QWidget* previewRow() const { return previewRow_; }
    QLabel* preview() const { return preview_; }
    QWidget* spinner() const { return spinnerFrame_; }
    QLabel* message() const { return message_; }
    // The holders the phone note, the preview row and the message come and go in.
    TopEdgeSlide* phoneSlide() const { return phoneSlide_; }
    TopEdgeSlide* previewSlide() const { return previewSlide_; }
    TopEdgeSlide* messageSlide() const { return messageSlide_; }
    // The contents list's seven lines, below its heading.
    std::vector<QLabel*> contentsLines() const { return lines_; }
    PaneButton* copyButton() const { return copy_; }
    PaneButton* cancelButton() const { return cancel_; }
    PaneButton* saveButton() const { return save_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void sync();
    void showPreview();

    std::shared_ptr<ReportSheetModel> sheet_;
    std::vector<Subscription> watches_;
    QPlainTextEdit* note_ = nullptr;
    QCheckBox* include_ = nullptr;
    QLabel* phoneNote_ = nullptr;
    QWidget* previewRow_ = nullptr;
    QLabel* preview_ = nullptr;
    QWidget* spinnerFrame_ = nullptr;
    QLabel* message_ = nullptr;
    TopEdgeSlide* phoneSlide_ = nullptr;
    TopEdgeSlide* previewSlide_ = nullptr;
    TopEdgeSlide* messageSlide_ = nullptr;
    std::vector<QLabel*> lines_;
    PaneButton* copy_ = nullptr;
    PaneButton* cancel_ = nullptr;
    PaneButton* save_ = nullptr;
    std::optional<std::string> shownPicture_;
};

class QtReportSheetPlatform final : public ReportSheetPlatform {
public:
    using Chooser = std::function<void(const std::string& proposedName,
                                       std::function<void(std::optional<std::filesystem::path>)> done)>;

    // `isStage` picks the stage window among the app's windows; `dismissal` closes the dialog.
    QtReportSheetPlatform(std::function<bool(const QWidget*)> isStage,
                          std::shared_ptr<DeviceDialogDismissal> dismissal);

    // The save panel and the file manager; tests put their own in place.
    Chooser choose;
    std::function<void(const std::filesystem::path&)> showFile;

    void captureWindow(std::function<void(std::optional<std::string> png)> done) override;
    void chooseDestination(const std::string& proposedName,
                           std::function<void(std::optional<std::filesystem::path>)> done) override;
    void reveal(const std::filesystem::path& file) override;
    void copyText(const std::string& text) override;
    void dismiss() override;

    // A save panel of its own window: "Save Report", a .zip name proposed in the Desktop folder.
    static void savePanel(const std::string& proposedName,
                          std::function<void(std::optional<std::filesystem::path>)> done);
    // Asks the desktop's file manager to show the file selected; else opens its folder.
    static void showInFileManager(const std::filesystem::path& file);

private:
    std::function<bool(const QWidget*)> isStage_;
    std::shared_ptr<DeviceDialogDismissal> dismissal_;
};

} // namespace obrisk
