/*
 * Shows the steps for connecting a phone, watches the device list and offers to open phones that
 * become ready. build() makes the fixed widgets once; refresh() then derives everything that
 * changes from the flags, the services and the source's rows, emptying and refilling the tools and
 * status columns. Handlers therefore change a flag and call refresh() instead of editing widgets.
 * Checks and installs finish later through callbacks that share alive_ with the sheet. Pairing
 * opens as a second page of the stack and cross-fades with the guide. The text accessors at the
 * end read back what the widgets show.
 */
#include "App/Panels/Devices/Views/ConnectDeviceSheet.h"

#include "App/Kit/DeviceDialog.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/Views/PaneSegments.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <array>

namespace obrisk {

namespace connectSheetDetail {

// The pointers refer to string literals, so the arrays can be constexpr. The text holds non-ASCII
// characters such as "→", which is why build() reads it with QString::fromUtf8.
struct Step {
    const char* title;
    const char* detail;
};

constexpr std::array<Step, 3> appleSteps{
    Step{"Connect and unlock", "Use a USB cable that carries data. Tap Trust on the device if prompted."},
    Step{"Turn on Developer Mode if needed",
         "On the device, open Settings → Privacy & Security → Developer Mode. Turn it on and tap Restart."},
    Step{"Confirm after restart", "Unlock the device, tap Turn On or Enable, and enter its passcode."}};

constexpr std::array<Step, 3> androidSteps{
    Step{"Find Developer options",
         "On the phone, open Settings → About phone. Tap Build number seven times. On some phones, Build "
         "number is under Software information."},
    Step{"Turn on USB debugging", "Search Settings for Developer options, then turn on USB debugging."},
    Step{"Connect and allow",
         "Use a USB cable that carries data. Unlock the phone and tap Allow when it asks about USB debugging "
         "from this computer."}};

// The colour goes through the palette's WindowText role, which QLabel uses for plain text.
QLabel* label(const QString& text, QFont font, const QColor& colour, QWidget* parent) {
    auto* made = new QLabel(text, parent);
    made->setFont(font);
    made->setWordWrap(true);
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, colour);
    made->setPalette(palette);
    return made;
}

QWidget* iconLabel(const QString& symbol, const QString& text, const QColor& colour, QWidget* parent) {
    auto* row = new QWidget(parent);
    // The object name carries the text because toolsText() and statusText() read the name of a
    // column's widget, and this row is a plain QWidget with no text of its own.
    row->setObjectName(text);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* icon = new QLabel(row);
    icon->setPixmap(Symbols::pixmap(symbol, 14, colour, parent->devicePixelRatioF()));
    line->addWidget(icon, 0, Qt::AlignTop);
    line->addWidget(label(text, ShellStyle::font(12), colour, row), 1);
    return row;
}

// A small spinner titled with what runs.
QWidget* progress(const QString& title, QWidget* parent) {
    auto* row = new QWidget(parent);
    // Named by its title for the same reason as iconLabel(): the accessors read the name back.
    row->setObjectName(title);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(new ProgressRing(14, row));
    line->addWidget(label(title, ShellStyle::font(12), ShellStyle::secondary(), row), 1);
    return row;
}

// A filled rounded card behind the steps.
class StepsCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ShellStyle::withAlpha(ShellStyle::primary(), 0.04));
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// The step number on a soft accent disc.
class StepNumber final : public QWidget {
public:
    StepNumber(int number, QWidget* parent) : QWidget(parent), number_(number) { setFixedSize(22, 22); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ShellStyle::withAlpha(ShellStyle::accent(), 0.11));
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(ShellStyle::accent());
        painter.setFont(ShellStyle::font(11, QFont::DemiBold));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    }

private:
    int number_;
};

void clear(QVBoxLayout* column) {
    while (column->count() > 0) {
        // takeAt() hands over the layout item but not its widget, so the two are released
        // separately: the item at once, the widget later.
        QLayoutItem* item = column->takeAt(0);
        if (QWidget* widget = item->widget()) {
            // A button of it may be the one being clicked: it goes once the click is done.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace connectSheetDetail

ConnectDeviceSheet::ConnectDeviceSheet(DeviceListSource& source, std::optional<DeviceTarget> target,
                                       Services services, std::shared_ptr<DeviceDialogDismissal> dialog,
                                       QWidget* parent)
    : QWidget(parent), source_(source), target_(std::move(target)), services_(std::move(services)),
      dialog_(std::move(dialog)) {
    setObjectName(QStringLiteral("ConnectDeviceSheet"));
    // A given target fixes the platform; without one the sheet opens on Apple and the picker can
    // change it.
    phone_ = target_ && target_->kind == DeviceKind::androidPhone ? Phone::android : Phone::apple;
    // The widgets must exist before refresh() runs, and the observer can call it as soon as it is
    // registered, so build() comes first. The last refresh() fills the sheet from the rows already
    // there.
    build();
    watch_ = source_.observe([this] { refresh(); });
    refresh();
}

// Pending refresh and install callbacks hold their own share of this flag. They find it false and
// return without touching the destroyed sheet.
ConnectDeviceSheet::~ConnectDeviceSheet() {
    *alive_ = false;
}

void ConnectDeviceSheet::build() {
    using namespace connectSheetDetail;
    // Two pages can live here: the guide, which stays for the sheet's life, and the pairing page,
    // which showPairing() adds and its closing callback removes.
    stack_ = new QStackedLayout(this);
    guide_ = new QWidget(this);
    guide_->setFixedWidth(sheetWidth);
    stack_->addWidget(guide_);
    auto* column = new QVBoxLayout(guide_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* tile = new QLabel(guide_);
    tile->setFixedSize(40, 40);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(
        Symbols::pixmap(QStringLiteral("cable.connector"), 20, ShellStyle::accent(), devicePixelRatioF()));
    // The fourth number is the alpha out of 255, so 31 is about 12 percent of the accent colour.
    tile->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, 31); border-radius: 12px;")
                            .arg(ShellStyle::accent().red())
                            .arg(ShellStyle::accent().green())
                            .arg(ShellStyle::accent().blue()));
    header->addWidget(tile, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(3);
    title_ = label(target_ ? QStringLiteral("Connect %1").arg(QString::fromStdString(target_->name))
                           : QStringLiteral("Connect a phone"),
                   ShellStyle::font(17, QFont::DemiBold), ShellStyle::primary(), guide_);
    title_->setAccessibleDescription(QStringLiteral("heading"));
    words->addWidget(title_);
    words->addWidget(label(QStringLiteral("Set up your device once, then open it from Devices."),
                           ShellStyle::font(12), ShellStyle::secondary(), guide_));
    header->addLayout(words, 1);
    column->addLayout(header);

    // With a target there is nothing to pick, so picker_ stays null and refresh() tests it before
    // use.
    if (!target_) {
        picker_ = new PaneSegments(
            QStringLiteral("Phone type"),
            {{.title = QStringLiteral("iPhone or iPad")}, {.title = QStringLiteral("Android")}}, guide_);
        // Index 1 is Android, in the order of the titles above; refresh() maps the phone back to
        // the same indexes, so the three must change together.
        picker_->onClick = [this](std::size_t index) {
            setPhone(index == 1 ? Phone::android : Phone::apple);
        };
        column->addWidget(picker_);
    }

    stepsCard_ = new StepsCard(guide_);
    stepsColumn_ = new QVBoxLayout(stepsCard_);
    stepsColumn_->setContentsMargins(16, 16, 16, 16);
    // Builds one numbered list of steps. Both lists are made once and added to the same card, and
    // refresh() shows one and hides the other.
    auto makeSteps = [this](const std::array<Step, 3>& steps) {
        auto* set = new QWidget(stepsCard_);
        auto* rows = new QVBoxLayout(set);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(12);
        int number = 1;
        for (const Step& step : steps) {
            auto* row = new QWidget(set);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(10);
            line->addWidget(new StepNumber(number++, row), 0, Qt::AlignTop);
            auto* text = new QVBoxLayout;
            text->setSpacing(3);
            QLabel* title = label(QString::fromUtf8(step.title), ShellStyle::font(12, QFont::DemiBold),
                                  ShellStyle::primary(), row);
            // All step titles share this name, by which steps() tells them from the detail labels.
            title->setObjectName(QStringLiteral("StepTitle"));
            text->addWidget(title);
            text->addWidget(
                label(QString::fromUtf8(step.detail), ShellStyle::font(12), ShellStyle::secondary(), row));
            line->addLayout(text, 1);
            rows->addWidget(row);
        }
        stepsColumn_->addWidget(set);
        return set;
    };
    appleSteps_ = makeSteps(appleSteps);
    androidSteps_ = makeSteps(androidSteps);
    column->addWidget(stepsCard_);

    // The tools and status areas start empty. refresh() fills them, so nothing added to these two
    // columns elsewhere would last past the next refresh.
    tools_ = new QWidget(guide_);
    toolsColumn_ = new QVBoxLayout(tools_);
    toolsColumn_->setContentsMargins(0, 0, 0, 0);
    toolsColumn_->setSpacing(8);
    column->addWidget(tools_);

    status_ = new QWidget(guide_);
    statusColumn_ = new QVBoxLayout(status_);
    statusColumn_->setContentsMargins(0, 0, 0, 0);
    statusColumn_->setSpacing(6);
    column->addWidget(status_);

    auto* divider = new QFrame(guide_);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 60);"));
    column->addWidget(divider);

    auto* buttons = new QHBoxLayout;
    pairButton_ = new PaneButton(QStringLiteral("Pair over Wi-Fi…"), PaneButton::Kind::secondary, guide_);
    QObject::connect(pairButton_, &QPushButton::clicked, this, [this] { showPairing(); });
    close_ = new PaneButton(QStringLiteral("Close"), PaneButton::Kind::secondary, guide_);
    close_->setShortcut(QKeySequence(Qt::Key_Escape));
    QObject::connect(close_, &QPushButton::clicked, this, [this] {
        // Without a dismissal the button does nothing.
        if (dialog_) {
            (*dialog_)();
        }
    });
    check_ = new PaneButton(QStringLiteral("Check Connection"), PaneButton::Kind::primary, guide_);
    check_->setDefault(true);
    check_->setAutoDefault(true);
    QObject::connect(check_, &QPushButton::clicked, this, [this] { checkConnection(); });
    buttons->addWidget(pairButton_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    buttons->addWidget(check_);
    column->addLayout(buttons);
}

void ConnectDeviceSheet::setPhone(Phone phone) {
    if (phone_ != phone) {
        phone_ = phone;
        // The "No device yet" line belongs to a check made for the other platform, so switching
        // takes it away until the next check.
        checked_ = false;
    }
    refresh();
}

std::vector<DeviceTarget> ConnectDeviceSheet::ready() const {
    DeviceKind kind = phone_ == Phone::android ? DeviceKind::androidPhone : DeviceKind::iPhone;
    std::vector<DeviceTarget> found;
    for (const DeviceTarget& row : source_.targets()) {
        // With a target just that row counts, found by id; without one, each ready device of the
        // chosen kind is returned, in the source's order.
        if (row.kind == kind && row.availability.isReady() && (!target_ || row.id == target_->id)) {
            found.push_back(row);
        }
    }
    return found;
}

std::optional<std::string> ConnectDeviceSheet::issue() const {
    if (!target_) {
        return std::nullopt;
    }
    // Looks the target up in the source's current rows because target_ is a copy from when the
    // sheet opened and its availability may be out of date. A target that has left the list gives
    // no issue.
    for (const DeviceTarget& row : source_.targets()) {
        if (row.id == target_->id) {
            return row.availability.isBlocked() ? std::optional(row.availability.reason) : std::nullopt;
        }
    }
    return std::nullopt;
}

void ConnectDeviceSheet::refresh() {
    using namespace connectSheetDetail;
    if (picker_ != nullptr) {
        picker_->setSelectedIndex(phone_ == Phone::android ? 1 : 0);
    }
    bool android = phone_ == Phone::android;
    appleSteps_->setVisible(!android);
    androidSteps_->setVisible(android);

    // A missing service counts as having no tools, which leads to the download offer.
    bool hasTools = services_.hasAndroidTools && services_.hasAndroidTools();
    clear(toolsColumn_);
    tools_->setVisible(android);
    if (android) {
        // Installing is tested before installed because both flags are set while
        // installPlatformTools() waits for its final device refresh; the spinner must stay until
        // that ends.
        if (installingTools_) {
            toolsColumn_->addWidget(progress(QStringLiteral("Setting up Android Platform Tools…"), tools_));
        } else if (installedTools_) {
            toolsColumn_->addWidget(iconLabel(QStringLiteral("checkmark.circle"),
                                              QStringLiteral("Android Platform Tools are ready."),
                                              ShellStyle::secondary(), tools_));
        } else if (!hasTools) {
            QLabel* note = label(QStringLiteral("Platform Tools are required. Android Studio is optional."),
                                 ShellStyle::font(12), ShellStyle::secondary(), tools_);
            note->setObjectName(note->text());
            toolsColumn_->addWidget(note);
            auto* row = new QWidget(tools_);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* download =
                new PaneButton(QStringLiteral("Agree and Download"), PaneButton::Kind::primary, row);
            QObject::connect(download, &QPushButton::clicked, this, [this] { installPlatformTools(); });
            line->addWidget(download);
            auto* terms =
                new QLabel(QStringLiteral("<a href=\"terms\">Google’s Android SDK license</a>"), row);
            terms->setFont(ShellStyle::font(12));
            QObject::connect(terms, &QLabel::linkActivated, this, [this] {
                // The link's target "terms" is just a marker: the service opens the page, and the
                // label does not follow the link itself.
                if (services_.openTerms) {
                    services_.openTerms();
                }
            });
            line->addWidget(terms);
            line->addStretch(1);
            toolsColumn_->addWidget(row);
            // installPlatformTools() clears the error when a new attempt starts, so it stays
            // beside the download button until then.
            if (installError_) {
                QLabel* failure = label(QString::fromStdString(*installError_), ShellStyle::font(12),
                                        ShellStyle::red(), tools_);
                failure->setObjectName(QStringLiteral("InstallError"));
                toolsColumn_->addWidget(failure);
            }
        }
    }

    clear(statusColumn_);
    std::vector<DeviceTarget> phones = ready();
    std::optional<std::string> reason = issue();
    // The first case that holds decides the line: a running check, then phones ready to open, then
    // the target's blocked reason, then the result of a check that found nothing. Before any
    // check, with none of these, the area stays empty.
    if (checking_) {
        statusColumn_->addWidget(progress(QStringLiteral("Checking connected devices…"), status_));
    } else if (!phones.empty()) {
        for (const DeviceTarget& phone : phones) {
            auto* open = new PaneButton(QStringLiteral("Open %1").arg(QString::fromStdString(phone.name)),
                                        PaneButton::Kind::secondary, status_);
            open->setObjectName(open->text());
            // The phone is captured by value because the row list it comes from ends with this
            // refresh, long before a click.
            QObject::connect(open, &QPushButton::clicked, this, [this, phone] {
                // Both are copied to locals because dismissing may destroy the sheet, after which
                // its members cannot be read. The dialog closes first, and the phone is selected
                // after it.
                std::shared_ptr<DeviceDialogDismissal> dialog = dialog_;
                DeviceListSource& source = source_;
                if (dialog) {
                    (*dialog)();
                }
                source.select(phone);
            });
            statusColumn_->addWidget(open, 0, Qt::AlignLeft);
        }
    } else if (reason) {
        statusColumn_->addWidget(iconLabel(QStringLiteral("exclamationmark.circle"),
                                           QString::fromStdString(*reason), ShellStyle::secondary(),
                                           status_));
    } else if (checked_) {
        QLabel* none = label(QStringLiteral("No device yet. Check the cable and any prompt on the device."),
                             ShellStyle::font(12), ShellStyle::secondary(), status_);
        none->setObjectName(none->text());
        statusColumn_->addWidget(none);
    }
    // An empty area is hidden so that it takes no spacing in the guide's column.
    status_->setVisible(statusColumn_->count() > 0);

    // Android pairing and checking wait for Platform Tools, both while they are absent and while
    // they are being installed. For Apple devices this is false whatever the tools' state.
    bool toolsBlock = android && (!hasTools || installingTools_);
    pairButton_->setEnabled(!toolsBlock);
    check_->setEnabled(!checking_ && !toolsBlock);
    check_->setLoading(checking_);
}

void ConnectDeviceSheet::checkConnection() {
    // The button is disabled during a check, but a direct call could still arrive, and one check
    // at a time keeps the flags consistent.
    if (checking_) {
        return;
    }
    // Set before refresh() so that the spinner and the disabled button appear at once, ahead of
    // the source's answer.
    checking_ = true;
    refresh();
    // The callback takes its own share of alive_ and tests it before reading any member, since the
    // sheet may close before the answer. Both flags change before refresh(), which then shows the
    // phones found or the "No device yet" line.
    source_.refresh([this, alive = alive_] {
        if (*alive) {
            checked_ = true;
            checking_ = false;
            refresh();
        }
    });
}

// An install runs in two stages: the service installs the tools, then the device source is
// refreshed. installingTools_ covers both, so the buttons stay disabled until the second stage
// ends.
void ConnectDeviceSheet::installPlatformTools() {
    if (installingTools_ || !services_.installTools) {
        return;
    }
    installingTools_ = true;
    installError_.reset();
    refresh();
    services_.installTools([this, alive = alive_](std::optional<std::string> error) {
        if (!*alive) {
            return;
        }
        // On failure the flag drops at once, which brings the download button back, with the
        // message under it, for another try.
        if (error) {
            installError_ = std::move(error);
            installingTools_ = false;
            refresh();
            return;
        }
        // installingTools_ is still true here, so this refresh() keeps showing the spinner; the
        // "ready" line appears after the source has finished.
        installedTools_ = true;
        refresh();
        source_.refresh([this, alive] {
            // The sheet may have closed between the two stages, so the flag is tested again.
            if (*alive) {
                installingTools_ = false;
                refresh();
            }
        });
    });
}

void ConnectDeviceSheet::showPairing() {
    // One pairing page at a time: pairing_ stays set until the page's closing callback clears it.
    if (pairing_ != nullptr || !services_.pairing) {
        return;
    }
    bool android = phone_ == Phone::android;
    // The target is passed on for Apple devices; Android pairing gets none, even when the sheet
    // was opened for one phone.
    pairing_ = services_.pairing(android, android ? std::nullopt : target_, [this] {
        // The order matters: clearing pairing_ allows a new pairing, the fade needs the old page
        // still in place for its picture, and the page leaves the stack after the guide has become
        // current. deleteLater() lets the page's own code, which may be making this call, finish
        // first.
        QWidget* gone = pairing_;
        pairing_ = nullptr;
        crossFade(gone, guide_);
        stack_->removeWidget(gone);
        gone->deleteLater();
    });
    stack_->addWidget(pairing_);
    crossFade(guide_, pairing_);
}

// The view that goes fades out from a picture of it while the one that comes fades in where it
// stood, on the gentle spring (a 0.12 s linear fade under reduced motion).
void ConnectDeviceSheet::crossFade(QWidget* from, QWidget* to) {
    // The picture is taken before the switch, while the old page is still the one on show.
    FadingPicture* gone = fadeOutPicture(from, this, StageMotion::gentle);
    stack_->setCurrentWidget(to);
    // The page has already been switched, so without a picture or motion the change is complete
    // and simply not animated.
    if (gone == nullptr || !MotionValue::playsIn(this)) {
        return;
    }
    gone->keepsOnTop = true;
    gone->show();
    // A page's motion is created on its first fade and parented to the page, so later fades find
    // it among the children and reuse it instead of stacking up another.
    WidgetMotion* coming = nullptr;
    for (QObject* child : to->children()) {
        if (auto* motion = dynamic_cast<WidgetMotion*>(child)) {
            coming = motion;
        }
    }
    if (coming == nullptr) {
        coming = new WidgetMotion(to, StageMotion::gentle, StageMotion::fade, to);
    }
    // setCurrentWidget() has already shown the page; it is hidden again so that the motion brings
    // it in from nothing.
    to->hide();
    coming->setShown(true);
}

QString ConnectDeviceSheet::title() const {
    return title_->text();
}

QStringList ConnectDeviceSheet::steps() const {
    QStringList titles;
    // Both step sets exist at all times, so the search is limited to the set for the current
    // phone.
    QWidget* shown = phone_ == Phone::android ? androidSteps_ : appleSteps_;
    for (QLabel* title : shown->findChildren<QLabel*>(QStringLiteral("StepTitle"))) {
        titles << title->text();
    }
    return titles;
}

QString ConnectDeviceSheet::toolsText() const {
    // isVisibleTo() asks whether the area would show if the sheet did, so the answer does not
    // depend on the sheet being on screen. It is empty for Apple devices.
    if (!tools_->isVisibleTo(this) || toolsColumn_->count() == 0) {
        return {};
    }
    // The first widget stands for the whole area: the spinner row, the "ready" row or the note
    // above the download button.
    return toolsColumn_->itemAt(0)->widget()->objectName();
}

QString ConnectDeviceSheet::statusText() const {
    // Two ready phones give for example "Open A | Open B"; with nothing to report the result is
    // empty.
    QStringList parts;
    for (int at = 0; at < statusColumn_->count(); ++at) {
        parts << statusColumn_->itemAt(at)->widget()->objectName();
    }
    return parts.join(QStringLiteral(" | "));
}

QString ConnectDeviceSheet::installErrorText() const {
    for (int at = 0; at < toolsColumn_->count(); ++at) {
        // The column also holds plain rows, for which the cast gives null, so they are passed
        // over.
        auto* label = dynamic_cast<QLabel*>(toolsColumn_->itemAt(at)->widget());
        if (label != nullptr && label->objectName() == QStringLiteral("InstallError")) {
            return label->text();
        }
    }
    return {};
}

// Finds a button by its exact title, including the "…" of the pairing button; the first match wins
// and no match gives null. Buttons from the tools and status columns are replaced on each
// refresh(), so a pointer to one must not be kept past it.
PaneButton* ConnectDeviceSheet::button(const QString& title) const {
    std::vector<PaneButton*> shown{pairButton_, close_, check_};
    for (QVBoxLayout* column : {toolsColumn_, statusColumn_}) {
        for (int at = 0; at < column->count(); ++at) {
            QWidget* widget = column->itemAt(at)->widget();
            // Open buttons sit directly in the status column, while the download button is nested
            // in a row, so a widget that is not a button is searched for buttons inside it.
            if (auto* button = dynamic_cast<PaneButton*>(widget)) {
                shown.push_back(button);
            } else if (widget != nullptr) {
                for (PaneButton* inner : widget->findChildren<PaneButton*>()) {
                    shown.push_back(inner);
                }
            }
        }
    }
    for (PaneButton* button : shown) {
        if (button->text() == title) {
            return button;
        }
    }
    return nullptr;
}

} // namespace obrisk
