#include "App/Panels/Network/Views/NetworkStateView.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/SectionCaption.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace obrisk {

namespace networkstateview_detail {

// How far the boxes slide as they come and go (none under reduced motion).
constexpr double slide = 12;

QString qtText(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* captionLabel(const std::string& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* made = new QLabel(qtText(text), parent);
    made->setTextFormat(Qt::PlainText);
    made->setFont(font);
    colourText(made, colour);
    return made;
}

QLabel* wrapped(const std::string& text, const QFont& font, const QColor& colour, QWidget* parent) {
    QLabel* made = captionLabel(text, font, colour, parent);
    made->setWordWrap(true);
    return made;
}

// The setup step on a soft rounded plate; a line longer than the box scrolls sideways (a sideways
// swipe or wheel, or selecting past the edge) with no scroll bar drawn over or under the text.
class SnippetPlate final : public QWidget {
public:
    SnippetPlate(const std::string& snippet, QWidget* parent) : QWidget(parent) {
        auto* inside = new QVBoxLayout(this);
        inside->setContentsMargins(0, 0, 0, 0);
        scroll_ = new QScrollArea(this);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->viewport()->setAutoFillBackground(false);
        scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        text_ = captionLabel(snippet, SectionCaption::monospaced(10), ShellStyle::primary(), nullptr);
        text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text_->setContentsMargins(8, 8, 8, 8);
        setSeeThroughContent(*scroll_, text_);
        inside->addWidget(scroll_);
        fitHeight(width());
    }
    QLabel* text() const { return text_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        fitHeight(event->size().width());
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath plate;
        plate.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(plate, ShellStyle::withAlpha(ShellStyle::primary(), 0.06));
    }

private:
    // The text's own height, however wide its widest line.
    void fitHeight(int) {
        const int height = text_->sizeHint().height();
        if (this->height() != height || scroll_->height() != height) {
            scroll_->setFixedHeight(height);
            setFixedHeight(height);
        }
    }

    QScrollArea* scroll_ = nullptr;
    QLabel* text_ = nullptr;
};

void showCopyLook(QToolButton* button, bool copied) {
    button->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy step"));
    button->setIcon(QIcon(Symbols::pixmap(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                                          12, ShellStyle::primary(), button->devicePixelRatioF())));
}

} // namespace networkstateview_detail

using namespace networkstateview_detail;

NetworkStateView::NetworkStateView(std::shared_ptr<NetworkSession> session, SkarvoLinks links,
                                   QWidget* parent)
    : QWidget(parent), session_(std::move(session)), links_(std::move(links)),
      rowsEmpty_(session_->rows.share()->empty()) {
    setObjectName(QStringLiteral("networkStateView"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    note_ = new HudMessage(QString(), true, this);
    note_->hide();
    noteMotion_ = new WidgetMotion(note_, StageMotion::gentle, StageMotion::fade, this);
    column_->addWidget(note_);
    // Given more room than it needs, the box keeps to the top.
    column_->addStretch(1);

    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(session_->state.observe(changed));
    watches_.push_back(session_->rows.observe([this](const std::vector<NetworkRow>& rows) {
        rowsEmpty_ = rows.empty();
        refresh();
    }));
    watches_.push_back(session_->guide.observe(changed));
    watches_.push_back(session_->note.observe([this](const auto&) { showNote(); }));
    refresh();
    showNote();
}

std::optional<NetworkStateView::Message> NetworkStateView::message(const NetworkSession::State& state,
                                                                   bool studioInstalled) {
    using Kind = NetworkSession::State::Kind;
    const Message::Action studio = studioInstalled ? Message::Action::openStudio : Message::Action::none;
    switch (state.kind) {
    case Kind::skarvoStopped:
        return Message{"Skarvo isn't running",
                       "Skarvo Studio holds the hub apps send traffic to. It's closed.",
                       Message::Action::openStudio};
    case Kind::skarvoMissing:
        return Message{"Skarvo isn't on this computer",
                       "Obrisk shows traffic through Skarvo and has no capture of its own.",
                       Message::Action::getSkarvo};
    case Kind::skarvoBad:
        return Message{"Something else holds Skarvo's port",
                       state.text + " Close it, or start Skarvo Studio, and this carries on.", studio};
    case Kind::unsupported:
        return Message{"Not available on this device yet", state.text, studio};
    case Kind::failed:
        return Message{"Couldn't reach the device", state.text, Message::Action::retry};
    case Kind::checking:
    case Kind::waitingForApp:
    case Kind::live:
    case Kind::stopped:
        return std::nullopt;
    }
    return std::nullopt;
}

std::string NetworkStateView::waitingText(DeviceKind kind) {
    return kind == DeviceKind::simulator
               ? "Connect an app to this session's relay to see its traffic."
               : "Skarvo's SDK retries for up to 30 seconds. Relaunch the app to connect now.";
}

std::string NetworkStateView::guideTitle(AppGuide::Stack stack) {
    switch (stack) {
    case AppGuide::Stack::okHttp:
    case AppGuide::Stack::androidOther:
        return "Add Skarvo to this OkHttp client";
    case AppGuide::Stack::reactNative:
        return "Add Skarvo to this React Native app";
    case AppGuide::Stack::expo:
        return "Add Skarvo to this Expo app";
    case AppGuide::Stack::flutter:
        return "Skarvo can't see this Flutter app";
    case AppGuide::Stack::iOSSimulator:
        return "Connect this Simulator app to Skarvo";
    }
    return {};
}

std::string NetworkStateView::guideAdvice(AppGuide::Stack stack) {
    switch (stack) {
    case AppGuide::Stack::okHttp:
        return "Skarvo's SDK runs inside the app. Point it at localhost, not 10.0.2.2, which would skip this "
               "box. "
               "It's pre-release, so build it from Skarvo's repo for now.";
    case AppGuide::Stack::androidOther:
        return "No OkHttp found in this app. Skarvo's Android SDK captures OkHttp, so this applies only if "
               "the app "
               "uses it. It's pre-release, so build it from Skarvo's repo for now.";
    case AppGuide::Stack::reactNative:
        return "Rebuild the app after installing. Use host localhost, not 10.0.2.2, which would skip this "
               "box.";
    case AppGuide::Stack::expo:
        return "Needs a development build with the @getskarvo/react-native config plugin. Expo Go isn't "
               "supported.";
    case AppGuide::Stack::flutter:
        return "Skarvo has no Flutter SDK. Dart's HTTP client never reaches the capture Skarvo's Android SDK "
               "installs.";
    case AppGuide::Stack::iOSSimulator:
        return "This URL belongs to this Simulator session. Configure Skarvo's iOS SDK with it, or use "
               "Skarvo's "
               "injection command below. Attaching restarts the selected app.";
    }
    return {};
}

bool NetworkStateView::showsNote() const {
    return noteMotion_->shown();
}

void NetworkStateView::refresh() {
    Shown now{session_->state.get(), rowsEmpty_, session_->guide.get()};
    if (shown_ == now) {
        return;
    }
    // While the session waits, a guide that comes, changes or goes moves alone under the box.
    const bool guideOnly = waiting_ != nullptr && content_ == waiting_ && shown_ &&
                           shown_->state == now.state && shown_->rowsEmpty == now.rowsEmpty;
    shown_ = now;
    if (guideOnly) {
        placeGuide(now.guide, true);
        return;
    }
    rebuild(now);
}

void NetworkStateView::leave(QWidget* widget, double distance) {
    fadeOutPicture(widget, this, StageMotion::gentle, QPoint(0, static_cast<int>(std::lround(distance))));
}

void NetworkStateView::rebuild(const Shown& shown) {
    if (content_ != nullptr) {
        leave(content_, -slide);
        // A button of the old content may be the one being clicked: it goes once its click is done.
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }
    title_ = text_ = guideTitle_ = package_ = relay_ = advice_ = snippet_ = nullptr;
    action_ = copy_ = nullptr;
    spinner_ = guide_ = waiting_ = guideHolder_ = nullptr;
    waitingColumn_ = nullptr;

    using Kind = NetworkSession::State::Kind;
    StageMotion::Transition enter = StageMotion::fromTop(slide);
    if (shown.state.kind == Kind::checking) {
        content_ = new QWidget(this);
        auto* row = new QHBoxLayout(content_);
        row->setContentsMargins(14, 14, 14, 14);
        spinner_ = new ProgressRing(16, content_);
        row->addWidget(spinner_, 0, Qt::AlignCenter);
        enter = StageMotion::fade;
    } else if (shown.state.kind == Kind::waitingForApp && shown.rowsEmpty) {
        content_ = waitingBox(shown.guide);
    } else if (std::optional<Message> said =
                   message(shown.state, links_.studioInstalled && links_.studioInstalled())) {
        content_ = messageBox(said->title, said->text, said->action, this);
    }
    if (content_ == nullptr) {
        return;
    }
    column_->insertWidget(0, content_);
    contentMotion_ = new WidgetMotion(content_, StageMotion::gentle, enter, content_);
    contentMotion_->onLook = [content = content_](const StageMotion::Look& look) {
        content->setContentsMargins(0, static_cast<int>(look.offset), 0, 0);
    };
    content_->hide();
    contentMotion_->setShown(true);
}

QWidget* NetworkStateView::messageBox(const std::string& title, const std::string& text,
                                      Message::Action action, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 8, 14, 8);
    column->setSpacing(6);
    title_ = captionLabel(title, ShellStyle::font(12, QFont::DemiBold), ShellStyle::primary(), box);
    text_ = wrapped(text, ShellStyle::font(11), ShellStyle::secondary(), box);
    column->addWidget(title_);
    column->addWidget(text_);
    QString button;
    std::function<void()> run;
    switch (action) {
    case Message::Action::openStudio:
        button = QStringLiteral("Open Skarvo Studio");
        run = [this] {
            if (links_.openStudio) {
                links_.openStudio();
            }
        };
        break;
    case Message::Action::getSkarvo:
        button = QStringLiteral("Get Skarvo");
        run = [this] {
            if (links_.openPage) {
                links_.openPage(SkarvoLinks::productPage);
            }
        };
        break;
    case Message::Action::retry:
        button = QStringLiteral("Try Again");
        run = [session = session_] { session->retry(); };
        break;
    case Message::Action::none:
        break;
    }
    if (run) {
        auto* made = new PaneButton(button, PaneButton::Kind::secondary, box);
        made->setFont(ShellStyle::font(11));
        connect(made, &QAbstractButton::clicked, box, std::move(run));
        column->addWidget(made, 0, Qt::AlignLeft);
        action_ = made;
    }
    return box;
}

QWidget* NetworkStateView::waitingBox(const std::optional<AppGuide>& guide) {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        messageBox("Waiting for an app", waitingText(session_->target().kind), Message::Action::none, box));
    waiting_ = box;
    waitingColumn_ = column;
    placeGuide(guide, false);
    return box;
}

void NetworkStateView::placeGuide(const std::optional<AppGuide>& guide, bool animated) {
    if (guideHolder_ != nullptr) {
        if (animated) {
            leave(guideHolder_, slide);
        }
        guideHolder_->hide();
        guideHolder_->deleteLater();
        guideHolder_ = nullptr;
    }
    guideTitle_ = package_ = relay_ = advice_ = snippet_ = nullptr;
    guide_ = nullptr;
    copy_ = nullptr;
    if (!guide) {
        return;
    }
    auto* holder = new QWidget(waiting_);
    auto* inset = new QVBoxLayout(holder);
    // Room under its footer, as the message box above has: the card's rounded edge would run
    // along the last line and cut it.
    inset->setContentsMargins(14, 0, 14, 10);
    inset->setSpacing(6);
    guide_ = makeGuideBox(*guide, holder);
    inset->addWidget(guide_);
    waitingColumn_->addWidget(holder);
    guideHolder_ = holder;
    if (!animated) {
        return;
    }
    auto* motion = new WidgetMotion(holder, StageMotion::gentle, StageMotion::fromBottom(slide), holder);
    motion->onLook = [holder](const StageMotion::Look& look) {
        holder->setContentsMargins(14, static_cast<int>(std::lround(look.offset)), 14, 0);
    };
    holder->hide();
    motion->setShown(true);
}

QWidget* NetworkStateView::makeGuideBox(const AppGuide& guide, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("guideBox"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    guideTitle_ = captionLabel(guideTitle(guide.stack), ShellStyle::font(12, QFont::DemiBold),
                               ShellStyle::primary(), box);
    column->addWidget(guideTitle_);
    package_ = captionLabel(guide.package, SectionCaption::monospaced(10), ShellStyle::secondary(), box);
    column->addWidget(package_);
    if (guide.relayURL) {
        relay_ = captionLabel(*guide.relayURL, SectionCaption::monospaced(10), ShellStyle::primary(), box);
        relay_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(relay_);
    }
    advice_ = wrapped(guideAdvice(guide.stack), ShellStyle::font(11), ShellStyle::secondary(), box);
    column->addWidget(advice_);
    if (std::optional<std::string> snippet = guide.snippet()) {
        auto* plate = new SnippetPlate(*snippet, box);
        snippet_ = plate->text();
        column->addWidget(plate);
        auto* copy = new QToolButton(box);
        copy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        copy->setAutoRaise(true);
        copy->setFont(ShellStyle::font(11));
        copy->setIconSize(QSize(12, 12));
        showCopyLook(copy, copied_);
        connect(copy, &QToolButton::clicked, box, [this, text = *snippet] { copySnippet(text); });
        column->addWidget(copy, 0, Qt::AlignLeft);
        copy_ = copy;
    }
    column->addWidget(captionLabel(footer, ShellStyle::font(10), ShellStyle::tertiary(), box));
    return box;
}

void NetworkStateView::copySnippet(const std::string& snippet) {
    // The step is the app guide's own text, not captured traffic: plain text, as any copy.
    QGuiApplication::clipboard()->setText(qtText(snippet), QClipboard::Clipboard);
    if (!copied_) {
        // "Copy step" fades into "Copied".
        if (FadingPicture* old = fadeOutPicture(copy_, copy_->parentWidget(), StageMotion::quick)) {
            old->keepsOnTop = true;
        }
    }
    copied_ = true;
    showCopied();
}

void NetworkStateView::showCopied() {
    if (auto* copy = qobject_cast<QToolButton*>(copy_)) {
        showCopyLook(copy, copied_);
    }
}

void NetworkStateView::showNote() {
    const std::optional<std::string> note = session_->note.get();
    if (note) {
        note_->setMessage(qtText(*note), true);
    }
    if (note.has_value() != noteMotion_->shown()) {
        noteMotion_->setShown(note.has_value());
    }
}

} // namespace obrisk
