/*
 * Puts the toolkit-free feedback model on screen with Qt widgets and carries out what the model
 * asks of the toolkit. Input runs one way, from the note box, checkbox, buttons and keys into
 * model calls; state comes back through observers that end in sync(), which rereads the model into
 * the widgets. The view also remembers which picture it managed to decode, and showPreview() must
 * refresh that before sync() compares it with the model. The platform half takes the window
 * picture, runs the save panel and opens the file manager, answering the model through callbacks.
 * Widgets and observers have to be in place before the model is started, because starting it can
 * change observed state.
 */
#include "App/Feedback/Views/ReportSheetView.h"

#include "App/Feedback/Views/WindowSnapshot.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/TopEdgeSlide.h"
#include "Runtime/Log.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace obrisk {

namespace reportsheet_detail {

constexpr int padding = 22;
constexpr QSize previewBounds(160, 110);

QString sheetText(std::string_view text) {
    // A string_view need not end in a zero byte, so the length is passed along with the pointer.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* sheetLabel(std::string_view text, double size, QFont::Weight weight, const QColor& colour,
                   QWidget* parent) {
    auto* label = new QLabel(sheetText(text), parent);
    label->setFont(ShellStyle::font(size, weight));
    label->setWordWrap(true);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    return label;
}

QColor hairline() {
    return ShellStyle::withAlpha(ShellStyle::primary(), 0.14);
}

// A part of the sheet that comes and goes: the sheet makes and gives back its room on the sheet's
// change spring (0.38 s, 0.84; 0.12 s linear under reduced motion), and the part fades in and out,
// coming down from its top edge as well when it `slides`.
TopEdgeSlide* sheetPart(QWidget* body, bool slides, QWidget* parent) {
    auto* part = new TopEdgeSlide(body, parent);
    part->setRoomFollows(true);
    part->setSlides(slides);
    // Starts hidden, so nothing shows before sync() first decides with setShown().
    part->hide();
    return part;
}

// The picture scaled to fit the preview's bounds, with rounded corners.
QPixmap previewPicture(const QImage& image, qreal ratio) {
    // The size is in logical pixels and fits whichever bound is tighter: a 1600 by 1000 image
    // becomes 160 by 100, and an 80 by 50 one is enlarged to the same. At a ratio of 2 the pixmap
    // below then has 320 by 200 real pixels.
    QSize size = image.size().scaled(previewBounds, Qt::KeepAspectRatio);
    QPixmap picture(size * ratio);
    // Set before the painter opens, so that the drawing below can use logical coordinates on a
    // high-density screen.
    picture.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, and the clip leaves the corners unpainted, so they must
    // be cleared first.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 6, 6);
    painter.setClipPath(corners);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), image);
    return picture;
}

} // namespace reportsheet_detail

// Builds the widgets first, then the observers, then runs sync() once, because sync() uses nearly
// every widget pointer set up here.
ReportSheetView::ReportSheetView(std::shared_ptr<ReportSheetModel> sheet, LivePhoneWatch watchLivePhone,
                                 QWidget* parent)
    : QWidget(parent), sheet_(std::move(sheet)) {
    using namespace reportsheet_detail;
    using Sheet = ReportSheetModel;
    setObjectName(QStringLiteral("ReportSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(12);
    // The sheet is always its fitting size: parts that come and go grow and shrink it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    // Sets a minimum width for the column. With the 22-point margins on both sides it comes to
    // sheetWidth; without it the fixed-size constraint would let the width follow the content.
    column->addStrut(sheetWidth - 2 * padding);

    column->addWidget(sheetLabel(Sheet::title, 15, QFont::DemiBold, ShellStyle::primary(), this));
    column->addWidget(sheetLabel(Sheet::subtitle, 11, QFont::Normal, ShellStyle::secondary(), this));

    // What happened?
    auto* noteBlock = new QVBoxLayout;
    noteBlock->setSpacing(6);
    noteBlock->addWidget(sheetLabel(Sheet::noteHeading, 13, QFont::DemiBold, ShellStyle::primary(), this));
    note_ = new QPlainTextEdit(this);
    note_->setObjectName(QStringLiteral("ReportNote"));
    note_->setFont(ShellStyle::font(13));
    note_->setFixedHeight(90);
    note_->setPlaceholderText(sheetText(Sheet::notePlaceholder));
    note_->setAccessibleName(sheetText(Sheet::noteHeading));
    // Tab moves on to the next control instead of typing a tab into the note.
    note_->setTabChangesFocus(true);
    QPalette notePalette = note_->palette();
    notePalette.setColor(QPalette::PlaceholderText, ShellStyle::tertiary());
    note_->setPalette(notePalette);
    // The box keeps 4 points clear on every side, inside its 1-point outline; the text, and the
    // placeholder with it, starts 9 points in and 4 down, where the placeholder is asked to sit.
    note_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; border-radius: "
                       "7px; padding: 3px 3px 3px 8px; }")
            .arg(ShellStyle::controlFill().name(QColor::HexArgb), hairline().name(QColor::HexArgb)));
    // Qt's own document margin would add to the border and padding above: 1 + 8 gives the 9 points
    // on the left, 1 + 3 the 4 at the top.
    note_->document()->setDocumentMargin(0);
    // Filled before textChanged is connected, so loading the text does not write it back to the
    // model. The note is not observed below, so a later change made in the model would not reach
    // the box.
    note_->setPlainText(QString::fromStdString(sheet_->note.get()));
    connect(note_, &QPlainTextEdit::textChanged, this,
            [this] { sheet_->note.set(note_->toPlainText().toStdString()); });
    noteBlock->addWidget(note_);
    column->addLayout(noteBlock);

    // The screenshot choice.
    auto* shotBlock = new QVBoxLayout;
    shotBlock->setSpacing(6);
    include_ = new QCheckBox(sheetText(Sheet::screenshotToggle), this);
    include_->setFont(ShellStyle::font(13));
    // toggled also fires when code changes the box, which is why sync() blocks signals around
    // setChecked().
    connect(include_, &QCheckBox::toggled, this, [this](bool on) { sheet_->setIncludesScreenshot(on); });
    shotBlock->addWidget(include_);
    phoneNote_ = sheetLabel(Sheet::phoneNote, 11, QFont::Normal, ShellStyle::secondary(), this);
    phoneSlide_ = sheetPart(phoneNote_, false, this);
    shotBlock->addWidget(phoneSlide_);
    previewRow_ = new QWidget(this);
    previewRow_->setObjectName(QStringLiteral("PreviewRow"));
    auto* row = new QHBoxLayout(previewRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop);
    preview_ = new QLabel(previewRow_);
    preview_->setAccessibleName(sheetText(Sheet::previewLabel));
    preview_->hide();
    row->addWidget(preview_, 0, Qt::AlignTop);
    spinnerFrame_ = new QWidget(previewRow_);
    // As wide as the preview's bound, so the caution beside it stays put when a picture filling
    // that width replaces the spinner.
    spinnerFrame_->setFixedSize(160, 60);
    auto* spinnerBox = new QHBoxLayout(spinnerFrame_);
    spinnerBox->setContentsMargins(0, 0, 0, 0);
    spinnerBox->addWidget(new ProgressRing(16, spinnerFrame_), 0, Qt::AlignCenter);
    spinnerFrame_->hide();
    row->addWidget(spinnerFrame_, 0, Qt::AlignTop);
    row->addWidget(
        sheetLabel(Sheet::screenshotCaution, 11, QFont::Normal, ShellStyle::secondary(), previewRow_), 1,
        Qt::AlignTop);
    previewSlide_ = sheetPart(previewRow_, true, this);
    shotBlock->addWidget(previewSlide_);
    column->addLayout(shotBlock);

    // What the report holds, read as one element.
    auto* contents = new QWidget(this);
    contents->setObjectName(QStringLiteral("ReportContents"));
    auto* list = new QVBoxLayout(contents);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(4);
    list->addWidget(sheetLabel(Sheet::contentsHeading, 13, QFont::DemiBold, ShellStyle::primary(), contents));
    // One label for each line that contentsLines() returns. sync() stops at the shorter of the two
    // lists, so a line added in the model needs a label here or it is silently left out.
    for (std::size_t line = 0; line < 7; ++line) {
        lines_.push_back(sheetLabel("", 11, QFont::Normal, ShellStyle::secondary(), contents));
        list->addWidget(lines_.back());
    }
    column->addWidget(contents);

    message_ = sheetLabel("", 11, QFont::Normal, ShellStyle::primary(), this);
    message_->setObjectName(QStringLiteral("ReportMessage"));
    // Left to itself, QLabel guesses the format and could treat a message containing tags as rich
    // text.
    message_->setTextFormat(Qt::PlainText);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageSlide_ = sheetPart(message_, false, this);
    column->addWidget(messageSlide_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    copy_ = new PaneButton(sheetText(Sheet::copyDiagnosticsTitle), PaneButton::Kind::secondary, this);
    cancel_ = new PaneButton(sheetText(Sheet::cancelTitle), PaneButton::Kind::plain, this);
    // Has no title yet; sync() writes it, since it comes from the model's state.
    save_ = new PaneButton(QString(), PaneButton::Kind::primary, this);
    connect(copy_, &QPushButton::clicked, this, [this] { sheet_->copyDiagnostics(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { sheet_->cancel(); });
    connect(save_, &QPushButton::clicked, this, [this] { sheet_->save(); });
    buttons->addWidget(copy_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
    buttons->addWidget(save_, 0, Qt::AlignVCenter);
    column->addLayout(buttons);

    // Generic so that one callback fits observables of different types. The value passed in is
    // ignored, because sync() reads the current state itself.
    auto resync = [this](const auto&) { sync(); };
    watches_.push_back(sheet_->includesScreenshot.observe(resync));
    // The order matters: sync() shows the preview when shownPicture_ matches the model's
    // screenshot, so the new picture must be decoded first.
    watches_.push_back(sheet_->screenshot.observe([this](const auto&) {
        showPreview();
        sync();
    }));
    watches_.push_back(sheet_->capturing.observe(resync));
    watches_.push_back(sheet_->saving.observe(resync));
    watches_.push_back(sheet_->crashCount.observe(resync));
    watches_.push_back(sheet_->message.observe(resync));
    watches_.push_back(sheet_->livePhone.observe(resync));
    if (watchLivePhone) {
        // The outside watch holds the model weakly, so it does not keep a closed sheet's model
        // alive. It changes the model alone; the livePhone observer above brings the result to the
        // widgets.
        std::weak_ptr<ReportSheetModel> weak = sheet_;
        watches_.push_back(watchLivePhone([weak](bool live) {
            if (auto sheet = weak.lock()) {
                sheet->setLivePhone(live);
            }
        }));
    }
    sync();
    // Shown for the first time: count the crash reports and run the first capture.
    sheet_->start();
}

// Returns a factory that makes a new platform, model and view each time it runs. The view shares
// ownership of the model and the model that of the platform, while the widget is returned without
// a parent for the caller to place. parts.main must not be null and must outlive the model, which
// keeps a reference to it.
DeviceDialog::Content ReportSheetView::content(Parts parts) {
    return [parts = std::move(parts)](std::shared_ptr<DeviceDialogDismissal> dismissal) -> QWidget* {
        auto platform = std::make_shared<QtReportSheetPlatform>(parts.isStage, std::move(dismissal));
        // Runs before the model exists, so whatever it changes on the platform already holds for
        // the first capture, which the view's constructor sets off.
        if (parts.adjust) {
            parts.adjust(*platform);
        }
        auto sheet = std::make_shared<ReportSheetModel>(*parts.main, parts.host, platform, parts.sources());
        return new ReportSheetView(std::move(sheet), parts.watchLivePhone);
    };
}

ReportSheetView::~ReportSheetView() {
    // The observers capture this view, and the model is shared and may outlive it, so they are
    // dropped before the members they use are destroyed.
    watches_.clear();
}

// Writes the whole state each time rather than a difference, so it can run after any change and in
// any order of changes.
void ReportSheetView::sync() {
    using namespace reportsheet_detail;
    const ReportSheetModel& sheet = *sheet_;
    bool live = sheet.livePhone.get();
    bool include = sheet.includesScreenshot.get();
    {
        // Without the blocker, setChecked() would emit toggled and call setIncludesScreenshot()
        // again. When a phone going live unticks the box, for instance, the view would answer the
        // model's change with another capture run.
        QSignalBlocker quiet(include_);
        include_->setChecked(include);
    }
    include_->setEnabled(sheet.checkboxEnabled());
    note_->setEnabled(sheet.noteEnabled());
    phoneSlide_->setShown(live);
    previewSlide_->setShown(sheet.showsPreviewRow());
    // Both parts are needed: two empty optionals compare equal, so the comparison alone would show
    // an empty preview. Bytes that could not be decoded leave shownPicture_ empty and also count
    // as no picture.
    bool picture = shownPicture_.has_value() && sheet.screenshot.get() == shownPicture_;
    preview_->setVisible(picture);
    // The spinner gives way to a picture that is still current, even during a capture. After a
    // capture that brought nothing, neither of the two shows.
    spinnerFrame_->setVisible(!picture && sheet.capturing.get());

    // The error log is read again on every rebuild rather than watched.
    std::vector<std::string> lines = sheet.contentsLines();
    QStringList spoken;
    for (std::size_t index = 0; index < lines_.size() && index < lines.size(); ++index) {
        lines_[index]->setText(QString::fromStdString(lines[index]));
        spoken << lines_[index]->text();
    }
    // front() relies on the constructor having filled lines_. The parent widget is named with the
    // heading and the lines joined by commas, so that a screen reader can speak the list as a
    // whole.
    lines_.front()->parentWidget()->setAccessibleName(sheetText(ReportSheetModel::contentsHeading) +
                                                      QStringLiteral(": ") +
                                                      spoken.join(QStringLiteral(", ")));

    auto outcome = sheet.message.get();
    // When the message goes away its old text is left in the label, so the words do not vanish
    // while the part fades out.
    if (outcome) {
        message_->setText(QString::fromStdString(*outcome));
    }
    messageSlide_->setShown(outcome.has_value());

    cancel_->setEnabled(sheet.cancelEnabled());
    save_->setEnabled(sheet.saveEnabled());
    save_->setText(QString::fromStdString(sheet.saveTitle()));
    save_->setLoading(sheet.saving.get());
}

// Clears the old picture before looking at the new data, so both early returns leave no stale
// preview behind.
void ReportSheetView::showPreview() {
    auto data = sheet_->screenshot.get();
    shownPicture_.reset();
    preview_->clear();
    if (!data) {
        return;
    }
    // Data that is no picture shows nothing, but stays what a save includes.
    QImage image =
        QImage::fromData(reinterpret_cast<const uchar*>(data->data()), static_cast<int>(data->size()));
    if (image.isNull()) {
        return;
    }
    preview_->setPixmap(reportsheet_detail::previewPicture(image, devicePixelRatioF()));
    // Recorded after successful decoding, as the exact bytes shown, which is what sync() compares
    // with the model.
    shownPicture_ = std::move(data);
}

// Gets the keys that the focused child did not use. Return typed in the note box makes a new line
// there and does not save.
void ReportSheetView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        sheet_->save(); // refused while a capture or a save runs
        event->accept();
        return;
    case Qt::Key_Escape:
        if (sheet_->cancelEnabled()) {
            sheet_->cancel();
        }
        // Accepted even when cancelling is refused. Otherwise the key would travel on to the
        // parent, and a QDialog there would close on Escape in the middle of the work.
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// --- The toolkit side -------------------------------------------------------------------------

QtReportSheetPlatform::QtReportSheetPlatform(std::function<bool(const QWidget*)> isStage,
                                             std::shared_ptr<DeviceDialogDismissal> dismissal)
    : choose(&QtReportSheetPlatform::savePanel), showFile(&QtReportSheetPlatform::showInFileManager),
      isStage_(std::move(isStage)), dismissal_(std::move(dismissal)) { }

// Answers before it returns, on the calling thread. A failed capture is logged and reported as no
// picture, so the model is not left waiting.
void QtReportSheetPlatform::captureWindow(std::function<void(std::optional<std::string>)> done) {
    std::optional<std::string> png;
    try {
        png = WindowSnapshot::capture(WindowSnapshot::stageWindow(isStage_));
    } catch (const std::exception& failure) {
        Logger("feedback").notice("no window picture for a report: {}", failure.what());
    }
    // Stands outside the try block, so an exception thrown by the callback is not mistaken for a
    // failed capture.
    done(std::move(png));
}

void QtReportSheetPlatform::chooseDestination(
    const std::string& proposedName, std::function<void(std::optional<std::filesystem::path>)> done) {
    choose(proposedName, std::move(done));
}

void QtReportSheetPlatform::reveal(const std::filesystem::path& file) {
    showFile(file);
}

void QtReportSheetPlatform::copyText(const std::string& text) {
    QApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

void QtReportSheetPlatform::dismiss() {
    if (dismissal_) {
        (*dismissal_)();
    }
}

// Returns as soon as the panel is open; the answer arrives later through the finished signal, with
// nothing in it when the person cancels.
void QtReportSheetPlatform::savePanel(const std::string& proposedName,
                                      std::function<void(std::optional<std::filesystem::path>)> done) {
    // A window of its own, not attached to the stage.
    auto* panel = new QFileDialog(nullptr, QStringLiteral("Save Report"));
    // The panel has no parent to delete it, so it deletes itself once closed.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("Save Report"));
    panel->setNameFilter(QStringLiteral("ZIP archive (*.zip)"));
    // Added when the typed name has no suffix: "report" is saved as "report.zip".
    panel->setDefaultSuffix(QStringLiteral("zip"));
    QStringList desktops = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
    // The list can be empty or name a folder that does not exist; the panel then keeps its own
    // starting folder.
    if (!desktops.isEmpty() && QDir(desktops.front()).exists()) {
        panel->setDirectory(desktops.front());
    }
    panel->selectFile(QString::fromStdString(proposedName));
    // Held through a shared pointer because the handler below is a const lambda and still has to
    // empty the function.
    auto answer =
        std::make_shared<std::function<void(std::optional<std::filesystem::path>)>>(std::move(done));
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, answer](int result) {
        std::optional<std::filesystem::path> chosen;
        QStringList files = panel->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty()) {
            chosen = std::filesystem::path(files.front().toStdString());
        }
        // Taking the function out before calling it means a second finished signal finds nothing
        // to call, which keeps the promise that done runs once.
        if (auto reply = std::exchange(*answer, nullptr)) {
            reply(std::move(chosen));
        }
    });
    panel->open();
}

void QtReportSheetPlatform::showInFileManager(const std::filesystem::path& file) {
    // The desktop's file manager selects the file when it offers the common interface for that; a
    // desktop without one (the call fails, not only when it cannot be sent) opens the folder.
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string()));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QString uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems expects a list of URIs and a startup id, so both arguments must be present for the
    // call to match its signature.
    call << QStringList{uri} << QString();
    // Sent without waiting, so a slow file manager does not freeze the window. The watcher belongs
    // to the application and its handler holds a copy of the folder alone, so the reply can arrive
    // after the sheet has closed.
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(answer, &QDBusPendingCallWatcher::finished, qApp,
                     [folder](QDBusPendingCallWatcher* done) {
                         if (done->isError()) {
                             QDesktopServices::openUrl(folder);
                         }
                         // The watcher would otherwise stay until the application ends, one for
                         // each file shown.
                         done->deleteLater();
                     });
}

} // namespace obrisk
