#include "App/Shell/Views/WelcomeView.h"

#include "App/Feedback/CrashNotice.h"
#include "App/Kit/DeviceGlyph.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Shell/Views/CrashNoticeView.h"
#include "App/Shell/Views/FullWindowColumns.h"
#include "App/Shell/Views/WindowDragHandle.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellStage.h"
#include "App/Stage/WelcomeCopy.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace obrisk {

namespace welcomeview_detail {

QString welcomeText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// The phone-and-Mac drawing: two device glyphs, a link, and a Mac, on a faint green tile.
class WelcomeIllustration : public QWidget {
public:
    explicit WelcomeIllustration(QWidget* parent) : QWidget(parent) {
        setFixedSize(146, 62);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 16, 16);
        painter.fillPath(tile, ShellStyle::withAlpha(ShellStyle::green(), 0.09));
        // 29 + 29 - 4 for the pair, 8, 13 for the link, 8, 38 for the Mac.
        double width = 54 + 8 + 13 + 8 + 38;
        double x = (this->width() - width) / 2;
        double middle = height() / 2.0;
        DeviceGlyph::paint(painter, QRectF(x, middle - 14.5, 29, 29), DeviceGlyph::Kind::iPhone,
                           ShellStyle::green());
        painter.setOpacity(0.75);
        DeviceGlyph::paint(painter, QRectF(x + 25, middle - 14.5, 29, 29), DeviceGlyph::Kind::android,
                           ShellStyle::green());
        painter.setOpacity(1);
        QPainterPath link;
        link.addRoundedRect(QRectF(x + 62, middle - 1, 13, 2), 1, 1);
        painter.fillPath(link, ShellStyle::withAlpha(ShellStyle::green(), 0.55));
        DeviceGlyph::paint(painter, QRectF(x + 83, middle - 19, 38, 38), DeviceGlyph::Kind::mac,
                           ShellStyle::secondary());
    }
};

// The green capsule after the title.
class WelcomeBadge : public QLabel {
public:
    explicit WelcomeBadge(QWidget* parent) : QLabel(welcomeText(WelcomeCopy::badge), parent) {
        setFont(ShellStyle::font(11, QFont::DemiBold));
        setContentsMargins(6, 2, 6, 2);
        setAccessibleName(welcomeText(WelcomeCopy::badgeLabel));
        QPalette colours = palette();
        colours.setColor(QPalette::WindowText, ShellStyle::green().darker(125));
        setPalette(colours);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(capsule, ShellStyle::withAlpha(ShellStyle::green(), 0.14));
        painter.end();
        QLabel::paintEvent(event);
    }
};

// A surface drawn by `paint` into its rectangle, inset by half a point so hairlines stay sharp:
// the rounded card the rows sit on, the crash notice's capsule.
class PaintedSurface : public QWidget {
public:
    using Paint = std::function<void(QPainter&, const QRectF&)>;
    PaintedSurface(Paint paint, QWidget* parent) : QWidget(parent), paint_(std::move(paint)) { }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paint_(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    Paint paint_;
};

// The most the device list takes of the card.
constexpr int listCap = 320;

} // namespace welcomeview_detail

WelcomeView::WelcomeView(ShellInventory& inventory, ShellStage& stage, ShellPair& pair, ShellTools& tools,
                         QWidget* parent, const DeviceListMaker& makeList)
    : QWidget(parent), inventory_(inventory), stage_(stage), pair_(pair), tools_(tools) {
    using namespace welcomeview_detail;
    setObjectName(QStringLiteral("WelcomeView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    card_ = new PaintedSurface(
        [](QPainter& painter, const QRectF& card) { ShellStyle::paintCard(painter, card, 22); }, this);
    outer->addWidget(card_);
    // Dragging any empty part of the card moves the window.
    new WindowDragHandle(card_);

    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(18, 22, 18, 22);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new WelcomeIllustration(card_), 0, Qt::AlignHCenter);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* title = new QLabel(welcomeText(WelcomeCopy::title), card_);
    title->setFont(ShellStyle::font(20, QFont::DemiBold));
    title->setAccessibleName(title->text());
    titleRow->addStretch(1);
    titleRow->addWidget(title, 0, Qt::AlignBaseline);
    titleRow->addWidget(new WelcomeBadge(card_), 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    crashNotice_ = makeCrashNotice(stage_, card_);
    column->addWidget(crashNotice_);
    crashMotion_ = new WidgetMotion(crashNotice_, StageMotion::gentle, StageMotion::fade, this);
    crashMotion_->onLook = [this](const StageMotion::Look&) {
        // The row opens to its height as it fades in (and closes as it fades out), so the rows
        // under it move rather than jump.
        if (crashMotion_->isMoving()) {
            double open = std::clamp(crashMotion_->value().value(), 0.0, 1.0);
            crashNotice_->setMaximumHeight(
                static_cast<int>(std::lround(crashNotice_->sizeHint().height() * open)));
        } else {
            crashNotice_->setMaximumHeight(QWIDGETSIZE_MAX);
        }
    };

    hint_ = new QLabel(card_);
    hint_->setFont(ShellStyle::font(13));
    hint_->setAlignment(Qt::AlignHCenter);
    hint_->setWordWrap(true);
    QPalette colours = hint_->palette();
    colours.setColor(QPalette::WindowText, ShellStyle::secondary());
    hint_->setPalette(colours);
    column->addWidget(hint_);
    if (makeList) {
        made_ = makeList(true, card_);
        column->addWidget(made_);
    } else {
        list_ = new DeviceListColumn(inventory_, pair_, tools_, card_, 0);
        column->addWidget(list_);
    }
    column->addStretch(1);

    subscription_ = inventory_.observe([this] { refresh(); });
    refresh();
}

WelcomeView::~WelcomeView() = default;

void WelcomeView::refresh() {
    // Absent, not empty, while no crash is pending.
    crashMotion_->setShown(stage_.crashNoticePending());
    hint_->setText(
        welcomeview_detail::welcomeText(WelcomeCopy::hint(!inventory_.workspaceTargets().empty())));
    if (list_ == nullptr) {
        return; // the made list fits itself
    }
    // The list takes the height of its rows, up to what the card can give; none while empty.
    list_->refresh();
    list_->setVisible(!list_->isEmpty());
    list_->setFixedHeight(std::min(list_->contentHeight(), welcomeview_detail::listCap));
}

void WelcomeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 34, 34);
    painter.fillPath(background, ShellStyle::underPageBackground());
}

} // namespace obrisk
