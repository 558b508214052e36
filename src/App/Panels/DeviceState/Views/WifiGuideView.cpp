#include "App/Panels/DeviceState/Views/WifiGuideView.h"

#include "App/Kit/DeviceGlyph.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/DeviceState/Views/ViewText.h"
#include "App/Panes/Views/HudViews.h"
#include "Devices/iPhone/Wifi/WifiHub.h"
#include "Runtime/Actor.h"
#include "Runtime/PlatformWords.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace obrisk {

namespace wifiGuideDetail {

QLabel* label(const QString& text, QFont font, QColor colour, QWidget* parent) {
    auto* out = new QLabel(text, parent);
    out->setFont(font);
    QPalette palette = out->palette();
    palette.setColor(QPalette::WindowText, colour);
    out->setPalette(palette);
    out->setWordWrap(true);
    return out;
}

// The device, the computer, the cable between them while plugged in and the Wi-Fi mark while found.
// The cable is drawn over as much of its length as `cable` has come (0 to 1), so it is drawn or
// withdrawn as it changes; the mark grows in from 0.6 and fades in as `wireless` comes.
class Illustration : public QWidget {
public:
    Illustration(DeviceGlyph::Kind device, const MotionValue& cable, const MotionValue& wireless,
                 QWidget* parent)
        : QWidget(parent), device_(device), cable_(cable), wireless_(wireless) {
        setFixedHeight(96);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double w = width();
        const double h = height();
        const QColor ink = ShellStyle::withAlpha(ShellStyle::primary(), 0.8);
        DeviceGlyph::paint(painter, QRectF(0.22 * w - 36, 0.45 * h - 36, 72, 72), device_, ink);
        DeviceGlyph::paint(painter, QRectF(0.66 * w - 45, 0.38 * h - 45, 90, 90), DeviceGlyph::Kind::mac,
                           ink);
        const double drawn = std::clamp(cable_.value(), 0.0, 1.0);
        if (drawn > 0) {
            QPainterPath path(QPointF(0.22 * w, 0.45 * h + 30));
            path.quadTo(QPointF(0.3 * w, 1.02 * h), QPointF(0.66 * w - 17, 0.38 * h + 32));
            // The part of the curve drawn so far, by its length.
            constexpr int pieces = 48;
            QPolygonF shown;
            for (int piece = 0; piece <= pieces; ++piece) {
                shown << path.pointAtPercent(drawn * piece / pieces);
            }
            painter.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolyline(shown);
        }
        const StageMotion::Look mark =
            StageMotion::look(StageMotion::scaled(markScaleFrom), wireless_.value(), ReducedMotion::isOn());
        if (mark.opacity > 0) {
            const double side = 20 * mark.scale;
            painter.setOpacity(std::clamp(mark.opacity, 0.0, 1.0));
            Symbols::paint(painter, QRectF(0.44 * w - side / 2, 0.2 * h - side / 2, side, side),
                           QStringLiteral("wifi"), ShellStyle::accent(), 1.2);
        }
    }

private:
    static constexpr double markScaleFrom = 0.6;

    DeviceGlyph::Kind device_;
    const MotionValue& cable_;
    const MotionValue& wireless_;
};

// One numbered step: a ring (filled with a check mark once done) beside its title and detail.
class StepRow : public QWidget {
public:
    StepRow(int number, const WifiGuideState::Step& step, QWidget* parent)
        : QWidget(parent), number_(number), step_(step) {
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(
            label(viewText(step.title), ShellStyle::font(13, QFont::DemiBold), ShellStyle::primary(), this));
        texts->addWidget(label(viewText(step.detail), ShellStyle::font(12), ShellStyle::secondary(), this));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(34, 0, 0, 0);
        row->addLayout(texts);
        setAccessibleName(viewText(step.title + ". " + step.detail));
        // A step still to come is drawn faint as a whole: its ring, number, title and detail.
        if (step.status == WifiGuideState::Status::waiting) {
            setOpacity(this, 0.6);
        }
        setMinimumHeight(28);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool waiting = step_.status == WifiGuideState::Status::waiting;
        const bool done = step_.status == WifiGuideState::Status::done;
        const QRectF ring(1, 2, 22, 22);
        painter.setPen(QPen(waiting ? ShellStyle::withAlpha(ShellStyle::secondary(), 0.4)
                                    : ShellStyle::withAlpha(ShellStyle::primary(), 0.7),
                            1.5));
        painter.setBrush(done ? ShellStyle::withAlpha(ShellStyle::primary(), 0.35) : Qt::transparent);
        painter.drawEllipse(ring);
        if (done) {
            Symbols::paint(painter, ring.adjusted(6, 6, -6, -6), QStringLiteral("checkmark"),
                           ShellStyle::primary(), 1.6);
            return;
        }
        painter.setFont(ShellStyle::font(11, QFont::DemiBold));
        painter.setPen(waiting ? ShellStyle::secondary() : ShellStyle::primary());
        painter.drawText(ring, Qt::AlignCenter, QString::number(number_));
    }

private:
    int number_;
    WifiGuideState::Step step_;
};

// The problem box: the failure's words in red on a faint red card.
class ProblemBox : public QWidget {
public:
    ProblemBox(const WifiFailure& failure, QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(10, 8, 10, 8);
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel(this);
        icon->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 14,
                                        ShellStyle::red(), devicePixelRatioF()));
        icon->setAlignment(Qt::AlignTop);
        row->addWidget(icon);
        row->addWidget(label(viewText(failure.message()), ShellStyle::font(13), ShellStyle::red(), this), 1);
        column->addLayout(row);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ShellStyle::withAlpha(ShellStyle::red(), 0.08));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }
};

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, ShellStyle::withAlpha(ShellStyle::hairline(), 0.5));
    line->setPalette(palette);
    return line;
}

// Holds the hub's pairing, not the hub: the app may close (and the hub go) while it runs, and the
// pairing then ends as a failure without reaching the hub.
boost::asio::awaitable<void> pair(std::shared_ptr<WifiGuideView::Own> own,
                                  boost::asio::awaitable<void> pairing, std::function<void()> onChanged) {
    try {
        co_await std::move(pairing);
        if (onChanged) {
            onChanged();
        }
    } catch (const WifiFailure& failure) {
        own->failure.set(failure);
    } catch (const std::exception& error) {
        own->failure.set(WifiFailure::other(error.what()));
    }
    own->working.set(false);
}

} // namespace wifiGuideDetail

WifiGuideView::WifiGuideView(WifiPhone phone, WifiHub& hub, Executor main, std::function<void()> onChanged,
                             std::optional<WifiGuideState> forcedState, QWidget* parent)
    : QWidget(parent), phone_(std::move(phone)), hub_(hub), main_(std::move(main)),
      onChanged_(std::move(onChanged)), forced_(std::move(forcedState)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // The wrapped texts and the drawing need their height; a sheet never squeezes them.
    layout_->setSizeConstraint(QLayout::SetMinimumSize);
    cableMotion_ = new MotionValue(StageMotion::gentle, 0, this);
    wirelessMotion_ = new MotionValue(StageMotion::gentle, 0, this);
    for (MotionValue* motion : {cableMotion_, wirelessMotion_}) {
        motion->onChange = [this](double) {
            if (illustration_ != nullptr) {
                illustration_->update();
            }
        };
    }
    watchAll();
    rebuild();
    // Showing a guide browses as soon as anything is paired.
    if (!hub_.phones.get().empty()) {
        hub_.start();
    }
}

WifiGuideView::~WifiGuideView() = default;

std::vector<QWidget*> WifiGuideView::forRows(const std::vector<WifiPhone>& rows, WifiHub& hub, Executor main,
                                             const std::function<void()>& onPaired,
                                             const std::vector<QWidget*>& shown) {
    std::vector<QWidget*> guides;
    for (const WifiPhone& row : rows) {
        WifiGuideView* kept = nullptr;
        for (QWidget* widget : shown) {
            auto* guide = dynamic_cast<WifiGuideView*>(widget);
            if (guide != nullptr && guide->phone().udid == row.udid) {
                kept = guide;
            }
        }
        if (kept != nullptr) {
            kept->setPhone(row);
            guides.push_back(kept);
        } else {
            guides.push_back(new WifiGuideView(row, hub, main, onPaired));
        }
    }
    return guides;
}

void WifiGuideView::setPhone(WifiPhone phone) {
    if (phone == phone_) {
        return;
    }
    phone_ = std::move(phone);
    shown_.reset(); // the name and the detail are drawn from the row, not from the state
    rebuild();
}

void WifiGuideView::watchAll() {
    const auto redraw = [this](const auto&) { rebuild(); };
    watches_.push_back(hub_.phones.observe(redraw));
    watches_.push_back(hub_.beacons.observe(redraw));
    watches_.push_back(hub_.permission.observe(redraw));
    watches_.push_back(hub_.forgetting.observe(redraw));
    watches_.push_back(own_->working.observe(redraw));
    watches_.push_back(own_->failure.observe(redraw));
}

WifiGuideState WifiGuideView::state() const {
    if (forced_) {
        return *forced_;
    }
    return WifiGuideState{
        .cable = phone_.cable,
        .paired = hub_.isPaired(phone_.udid),
        .reachable = hub_.isReachable(phone_.udid),
        .working = own_->working.get(),
        .permission = hub_.permission.get(),
        .failure = own_->failure.get(),
        .hasReadyWifiRoute = phone_.hasReadyWifiRoute,
    };
}

void WifiGuideView::act(WifiGuideState::Action action) {
    switch (action) {
    case WifiGuideState::Action::pair:
        own_->failure.set(std::nullopt);
        own_->working.set(true);
        hub_.start();
        spawnDetached(main_, wifiGuideDetail::pair(own_, hub_.pair(phone_.udid, phone_.name), onChanged_),
                      "wifi pairing");
        break;
    case WifiGuideState::Action::forget:
        hub_.askToForget(phone_.udid);
        break;
    case WifiGuideState::Action::none:
        break;
    }
}

void WifiGuideView::confirmForget() {
    // A refused removal keeps the record; the confirmation closes either way.
    hub_.confirmForget();
    if (onChanged_) {
        onChanged_();
    }
}

void WifiGuideView::rebuild() {
    const WifiGuideState current = state();
    const auto held = hub_.forgetting.get();
    const bool confirming = held && held->udid == phone_.udid;
    if (shown_ == current && shownConfirming_ == confirming && content_ != nullptr) {
        return;
    }
    const bool hadProblem = shown_ && shown_->problem().has_value();
    const bool hasProblem = current.problem().has_value();
    // A problem that goes fades out where it stood; the new content takes its place at once.
    if (problem_ != nullptr && !hasProblem) {
        fadeOutPicture(problem_, this, StageMotion::gentle);
    }
    const bool firstBuild = content_ == nullptr;
    shown_ = current;
    shownConfirming_ = confirming;
    if (content_ != nullptr) {
        content_->hide();
        content_->deleteLater();
    }
    actionButton_ = checkButton_ = settingsButton_ = nullptr;
    confirmation_ = nullptr;
    problem_ = nullptr;
    illustration_ = nullptr;
    content_ = new QWidget(this);
    layout_->addWidget(content_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->setSizeConstraint(QLayout::SetMinimumSize);
    using wifiGuideDetail::label;

    const bool works = current.hasReadyWifiRoute || (current.paired && current.reachable);
    auto* title = label(viewText(current.paired || current.hasReadyWifiRoute ? pairedTitle : setupTitle),
                        ShellStyle::font(15, QFont::DemiBold), ShellStyle::primary(), content_);
    title->setObjectName(QStringLiteral("wifiGuideTitle"));
    column->addWidget(title);
    std::string subtitle = phone_.name;
    if (!phone_.detail.empty()) {
        subtitle += " \u00b7 " + phone_.detail;
    }
    column->addWidget(label(viewText(subtitle), ShellStyle::font(13), ShellStyle::secondary(), content_));
    if (!current.paired && !current.hasReadyWifiRoute) {
        column->addWidget(label(viewText(note), ShellStyle::font(13), ShellStyle::secondary(), content_));
    }
    // The drawing moves to the new state; a first build, or a guide off screen, shows it at once.
    for (auto [motion, on] : {std::pair{cableMotion_, current.cable}, std::pair{wirelessMotion_, works}}) {
        if (firstBuild || !MotionValue::playsIn(this)) {
            motion->jump(on ? 1 : 0);
        } else {
            motion->setTarget(on ? 1 : 0);
        }
    }
    illustration_ =
        new wifiGuideDetail::Illustration(phone_.isIPad ? DeviceGlyph::Kind::iPad : DeviceGlyph::Kind::iPhone,
                                          *cableMotion_, *wirelessMotion_, content_);
    column->addWidget(illustration_);

    const auto actionArea = [&](std::optional<WifiGuideState::Action> chosen) {
        if (confirming) {
            auto* confirm = new HudConfirm(
                viewText("Remove Obrisk's saved pairing for " + phone_.name +
                         "? This keeps the system pairing of " + std::string(PlatformWords::thisComputer) +
                         "."),
                QStringLiteral("Forget"), [this] { hub_.cancelForget(); }, [this] { confirmForget(); },
                content_);
            confirmation_ = confirm;
            column->addWidget(confirm);
            return;
        }
        const WifiGuideState::Action action = current.action(chosen);
        const bool working = current.working;
        auto* button =
            action == WifiGuideState::Action::forget
                ? new PaneButton(QStringLiteral("Forget Obrisk Pairing\u2026"), PaneButton::Kind::secondary,
                                 content_)
                : new PaneButton(working ? QStringLiteral("Pairing\u2026") : QStringLiteral("Pair for Wi-Fi"),
                                 PaneButton::Kind::primary, content_);
        button->setLoading(working);
        button->setEnabled(action != WifiGuideState::Action::none && !working);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QObject::connect(button, &QPushButton::clicked, this, [this, action] { act(action); });
        actionButton_ = button;
        column->addWidget(button);
    };

    if (works) {
        auto* found = new QWidget(content_);
        auto* row = new QHBoxLayout(found);
        row->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(found);
        icon->setPixmap(
            Symbols::pixmap(QStringLiteral("wifi"), 14, ShellStyle::primary(), devicePixelRatioF()));
        row->addWidget(icon);
        row->addWidget(
            label(viewText(foundTitle), ShellStyle::font(13, QFont::DemiBold), ShellStyle::primary(), found),
            1);
        column->addWidget(found);
        column->addWidget(
            label(viewText(foundCaption), ShellStyle::font(11), ShellStyle::secondary(), content_));
        if (current.paired) {
            actionArea(WifiGuideState::Action::forget);
        }
        return;
    }

    const auto steps = current.steps();
    for (std::size_t index = 0; index < steps.size(); ++index) {
        column->addWidget(new wifiGuideDetail::StepRow(static_cast<int>(index + 1), steps[index], content_));
        if (index + 1 < steps.size()) {
            column->addWidget(wifiGuideDetail::divider(content_));
        }
    }
    if (const auto problem = current.problem()) {
        problem_ = new wifiGuideDetail::ProblemBox(*problem, content_);
        column->addWidget(problem_);
        // A problem that comes fades in; one that stays (another redraw) is shown as it was.
        if (!hadProblem && !firstBuild) {
            problem_->hide();
            auto* motion = new WidgetMotion(problem_, StageMotion::gentle, StageMotion::fade, problem_);
            motion->setShown(true);
        }
        if (problem->which() == WifiFailure::Case::localNetworkDenied) {
            settingsButton_ = new PaneButton(QStringLiteral("Open Local Network Settings"),
                                             PaneButton::Kind::secondary, content_);
            QObject::connect(settingsButton_, &QPushButton::clicked, this, [this] {
                if (openSettings) {
                    openSettings();
                }
            });
            column->addWidget(settingsButton_);
        }
    }
    checkButton_ = new PaneButton(QStringLiteral("Check Connection"), PaneButton::Kind::secondary, content_);
    checkButton_->setEnabled(!current.working);
    checkButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(checkButton_, &QPushButton::clicked, this, [this] {
        own_->failure.set(std::nullopt);
        if (onChanged_) {
            onChanged_();
        }
    });
    column->addWidget(checkButton_);
    actionArea(std::nullopt);
    column->addWidget(label(viewText(!current.paired && current.permission == LocalNetworkState::unknown
                                         ? localNetworkCaption
                                         : sameNetworkCaption),
                            ShellStyle::font(11), ShellStyle::secondary(), content_));
}

} // namespace obrisk
