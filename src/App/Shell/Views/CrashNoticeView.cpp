#include "App/Shell/Views/CrashNoticeView.h"

#include "App/Feedback/CrashNotice.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/ShellAreas/ShellStage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <string_view>

namespace obrisk {

namespace {

QString noticeText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The crash notice's background: a translucent glass capsule, warmed a little with the warning's
// orange.
class NoticeCapsule : public QWidget {
public:
    explicit NoticeCapsule(QWidget* parent) : QWidget(parent) { }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        double radius = capsule.height() / 2;
        ShellStyle::paintGlass(painter, capsule, radius);
        QPainterPath tint;
        tint.addRoundedRect(capsule, radius, radius);
        painter.fillPath(tint, ShellStyle::withAlpha(ShellStyle::orange(), 0.10));
    }
};

} // namespace

QWidget* makeCrashNotice(ShellStage& stage, QWidget* parent) {
    auto* notice = new NoticeCapsule(parent);
    notice->setObjectName(QStringLiteral("CrashNotice"));
    notice->setFont(ShellStyle::font(12));
    auto* row = new QHBoxLayout(notice);
    row->setContentsMargins(12, 5, 6, 5);
    row->setSpacing(8);
    auto* sign = new QLabel(notice);
    sign->setObjectName(QStringLiteral("WarningSign"));
    const double signSize = 14;
    sign->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), signSize,
                                    ShellStyle::orange(), notice->devicePixelRatioF()));
    sign->setFixedSize(static_cast<int>(signSize), static_cast<int>(signSize));
    auto* text = new QLabel(noticeText(CrashNotice::message), notice);
    text->setObjectName(QStringLiteral("CrashMessage"));
    text->setFont(ShellStyle::font(12));
    text->setWordWrap(true);
    // At most two lines, as tall as they need.
    text->setMaximumHeight(2 * text->fontMetrics().lineSpacing());
    auto* save = new PaneButton(noticeText(CrashNotice::saveTitle), PaneButton::Kind::secondary, notice);
    auto* dismiss = new PaneButton(QString(), PaneButton::Kind::plain, notice);
    dismiss->setSymbol(QStringLiteral("xmark"), 10, 1.3);
    dismiss->setToolTip(noticeText(CrashNotice::dismissLabel));
    dismiss->setAccessibleName(noticeText(CrashNotice::dismissLabel));
    save->setObjectName(QStringLiteral("SaveReport"));
    dismiss->setObjectName(QStringLiteral("Dismiss"));
    QObject::connect(save, &QPushButton::clicked, notice, [&stage] { stage.openFeedback(); });
    QObject::connect(dismiss, &QPushButton::clicked, notice, [&stage] { stage.dismissCrashNotice(); });
    row->addWidget(sign, 0, Qt::AlignVCenter);
    row->addWidget(text, 1, Qt::AlignVCenter);
    row->addWidget(save, 0, Qt::AlignVCenter);
    row->addWidget(dismiss, 0, Qt::AlignVCenter);
    return notice;
}

} // namespace obrisk
