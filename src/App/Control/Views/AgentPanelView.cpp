#include "App/Control/Views/AgentPanelView.h"

#include "App/Control/Views/AgentCapsule.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace obrisk {

namespace agentpanelview_detail {

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The command's box: the shared control fill inside a hairline, with continuous corners.
class CommandBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF inner = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath box;
        box.addRoundedRect(inner, 7, 7);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlpha(14);
        QColor hairline = palette().color(QPalette::WindowText);
        hairline.setAlpha(38);
        painter.fillPath(box, fill);
        painter.setPen(QPen(hairline, 1));
        painter.drawPath(box);
    }
};

// The shown command in lines broken only at spaces: the toolkit's own wrapping would break after
// the hyphens of an option (--glo|bal). One label a line, each selectable, so a selection never
// holds a line break a terminal would take for the end of the command.
class CommandLines : public QWidget {
public:
    CommandLines(std::string command, const QString& tooltip, QWidget* parent)
        : QWidget(parent), command_(std::move(command)), tooltip_(tooltip) {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        place(AgentPanel::lines(command_, command_.size()));
    }

    // As tall as the lines the command takes at `width`. The pane sizes the panel by asking its
    // height for the column's width before the command has been laid out at that width, so the
    // lines are counted here rather than read from the labels. The lines are placed by hand: a
    // layout of labels would answer for this widget's height and count the lines shown so far.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        return static_cast<int>(linesFor(width).size()) * lineHeight();
    }
    QSize sizeHint() const override {
        return {columnWidth() * static_cast<int>(command_.size()), heightForWidth(width())};
    }
    QSize minimumSizeHint() const override { return {columnWidth(), lineHeight()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place(linesFor(width()));
    }
    // The lines' font takes its final size once the labels stand in a window on a screen: a height
    // asked for before that counted lines of another width, and the layouts keep what they were told.
    bool event(QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Polish:
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::ScreenChangeInternal:
            refit();
            break;
        default:
            break;
        }
        return QWidget::event(event);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::Polish ||
            event->type() == QEvent::StyleChange) {
            refit();
        }
        return false;
    }

private:
    int columnWidth() const {
        QLabel* first = labels_.empty() ? nullptr : labels_.front();
        return std::max(1,
                        (first ? first->fontMetrics() : fontMetrics()).horizontalAdvance(QLatin1Char('M')));
    }
    int lineHeight() const {
        return labels_.empty() ? fontMetrics().height() : labels_.front()->sizeHint().height();
    }
    std::vector<std::string> linesFor(int width) const {
        return AgentPanel::lines(command_, static_cast<std::size_t>(std::max(1, width / columnWidth())));
    }
    void refit() {
        const std::pair<int, int> metrics{columnWidth(), lineHeight()};
        if (metrics == metrics_) {
            return;
        }
        metrics_ = metrics;
        shown_.clear(); // placed anew at the new metrics, and the layouts told
        place(linesFor(width()));
    }
    void place(const std::vector<std::string>& lines) {
        const bool changed = lines != shown_;
        shown_ = lines;
        while (labels_.size() < lines.size()) {
            QLabel* line = AgentCapsule::label(this, 11, QFont::Normal, true);
            line->setToolTip(tooltip_);
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            if (labels_.empty()) {
                line->installEventFilter(this); // its font gives the lines' metrics
            }
            labels_.push_back(line);
        }
        // Each line as wide as the column: the lines, not the labels, decide where the text breaks.
        const int height = lineHeight();
        for (std::size_t i = 0; i < labels_.size(); ++i) {
            labels_[i]->setVisible(i < lines.size());
            labels_[i]->setText(i < lines.size() ? QString::fromStdString(lines[i]) : QString());
            labels_[i]->setGeometry(0, static_cast<int>(i) * height, width(), height);
        }
        if (changed) {
            updateGeometry();
        }
    }

    std::string command_;
    QString tooltip_;
    std::vector<QLabel*> labels_;
    std::vector<std::string> shown_;
    std::pair<int, int> metrics_; // the column width and line height the lines were placed at
};

QLabel* sectionTitle(QWidget* parent, std::string_view text) {
    QLabel* title = AgentCapsule::label(parent, 12, QFont::DemiBold);
    title->setText(qt(text));
    return title;
}

// The person's time of day, with seconds: calls come seconds apart.
QString timeOfDay(std::chrono::system_clock::time_point at) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    QTime time = QDateTime::fromMSecsSinceEpoch(ms).time();
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    if (!format.contains('s')) {
        format.replace("mm", "mm:ss");
    }
    return QLocale().toString(time, format);
}

} // namespace agentpanelview_detail

AgentPanelView::AgentPanelView(AgentPanel panel, std::shared_ptr<AgentPresence> presence, QWidget* parent,
                               Later later)
    : QWidget(parent), panel_(std::move(panel)), presence_(std::move(presence)), later_(std::move(later)) {
    using namespace agentpanelview_detail;
    if (!later_) {
        later_ = [](std::chrono::milliseconds delay, QObject* context, std::function<void()> work) {
            QTimer::singleShot(delay, context, std::move(work));
        };
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);
    column->addWidget(sectionTitle(this, AgentPanel::title));
    QLabel* explanation = AgentCapsule::label(this, 11, QFont::Normal);
    explanation->setText(qt(AgentPanel::explanation));
    explanation->setWordWrap(true);
    explanation->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(explanation);
    for (const AgentPanel::Option& each : panel_.options()) {
        column->addWidget(option(each));
    }
    column->addSpacing(4);
    column->addWidget(sectionTitle(this, AgentPanel::recentTitle));
    auto* nothing = new QWidget(this);
    auto* nothingRow = new QHBoxLayout(nothing);
    nothingRow->setContentsMargins(0, 0, 0, 0);
    nothingRow->setSpacing(6);
    QLabel* tray = AgentCapsule::label(nothing, 11, QFont::Normal);
    tray->setForegroundRole(QPalette::PlaceholderText);
    AgentCapsule::setSymbol(tray, "tray", 12);
    nothingRow->addWidget(tray);
    empty_ = AgentCapsule::label(nothing, 11, QFont::Normal);
    empty_->setText(qt(AgentPanel::noCalls));
    empty_->setForegroundRole(QPalette::PlaceholderText);
    nothingRow->addWidget(empty_, 1);
    column->addWidget(nothing);
    nothing_ = nothing;
    calls_ = new QVBoxLayout;
    calls_->setSpacing(10);
    column->addLayout(calls_);
    column->addStretch(1);

    if (presence_) {
        QPointer<AgentPanelView> self(this);
        watching_ = presence_->observeCalls([self] {
            if (self) {
                self->showCalls();
            }
        });
    }
    showCalls();
}

QWidget* AgentPanelView::option(const AgentPanel::Option& option) {
    using namespace agentpanelview_detail;
    auto* block = new QWidget(this);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(5);
    QLabel* symbol = AgentCapsule::label(block, 11, QFont::DemiBold);
    symbol->setForegroundRole(QPalette::PlaceholderText);
    AgentCapsule::setSymbol(symbol, option.symbol.c_str(), 12);
    heading->addWidget(symbol);
    QLabel* title = AgentCapsule::label(block, 11, QFont::DemiBold);
    title->setText(QString::fromStdString(option.title));
    title->setToolTip(QString::fromStdString(option.help));
    title->setForegroundRole(QPalette::PlaceholderText);
    heading->addWidget(title, 1);
    column->addLayout(heading);

    auto* box = new CommandBox(block);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(8, 3, 3, 3);
    row->setSpacing(6);
    // A long command wraps in a narrow column instead of pushing the copy button out of sight.
    auto* command =
        new CommandLines(panel_.shortened(option.command), QString::fromStdString(option.command), box);
    row->addWidget(command, 1, Qt::AlignTop);
    QToolButton* copy = copyButton(option.command);
    row->addWidget(copy, 0, Qt::AlignTop);
    column->addWidget(box);
    return block;
}

QToolButton* AgentPanelView::copyButton(const std::string& command) {
    using namespace agentpanelview_detail;
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setFixedSize(24, 22);
    button->setIconSize(QSize(14, 14));
    button->setAccessibleName(qt(AgentPanel::copyHelp));
    auto mark = [button](bool copied) {
        QColor colour = button->palette().color(QPalette::ButtonText);
        button->setIcon(
            QIcon(Symbols::pixmap(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), 14,
                                  colour, button->devicePixelRatioF())));
        button->setToolTip(qt(copied ? AgentPanel::copiedHelp : AgentPanel::copyHelp));
        button->setProperty("copied", copied);
    };
    mark(false);
    // The symbol is replaced on the gentle spring (0.12 s linear under reduced motion): the old one
    // fades out where it stood as the new one fades in.
    auto* fade = new MotionValue(StageMotion::gentle, 1, button);
    fade->setObjectName(QStringLiteral("symbolFade"));
    fade->onChange = [button](double shown) { setOpacity(button, shown); };
    auto look = [button, fade, mark](bool copied) {
        if (button->property("copied").toBool() == copied) {
            return;
        }
        if (MotionValue::playsIn(button) && button->parentWidget() != nullptr) {
            auto* gone = new FadingPicture(
                button->grab(), button->geometry(), StageMotion::gentle,
                [](double in) { return StageMotion::Look{.opacity = in}; }, {}, button->parentWidget());
            gone->show();
            fade->jump(0);
            fade->setTarget(1);
        }
        mark(copied);
    };
    QString full = QString::fromStdString(command);
    connect(button, &QToolButton::clicked, this, [this, button, look, full] {
        QGuiApplication::clipboard()->setText(full);
        look(true);
        // Every press clears the mark 1.5 s later; a second press does not put off the first's.
        later_(copiedFor, button, [look] { look(false); });
    });
    copyButtons_.push_back(button);
    return button;
}

void AgentPanelView::showCalls() {
    while (QLayoutItem* item = calls_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::vector<AgentCallRecord> none;
    const std::vector<AgentCallRecord>& records = presence_ ? presence_->calls().records : none;
    nothing_->setVisible(records.empty());
    for (const AgentCallRecord& call : records) {
        QWidget* row = callRow(call);
        calls_->addWidget(row);
        // Children added to a panel on screen stay hidden until shown.
        row->show();
    }
}

QWidget* AgentPanelView::callRow(const AgentCallRecord& call) {
    using namespace agentpanelview_detail;
    auto* row = new QWidget(this);
    row->setObjectName("call");
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* first = new QHBoxLayout;
    QLabel* tool = AgentCapsule::label(row, 11, QFont::Medium, true);
    tool->setText(QString::fromStdString(call.tool));
    first->addWidget(tool);
    first->addStretch(1);
    QLabel* time = AgentCapsule::label(row, 11, QFont::Normal);
    time->setText(timeOfDay(call.started));
    time->setForegroundRole(QPalette::PlaceholderText);
    first->addWidget(time);
    column->addLayout(first);

    AgentPanel::CallStatus status = AgentPanel::status(call);
    QLabel* line = AgentCapsule::label(row, 11, QFont::Normal);
    line->setObjectName("status");
    line->setText(QString::fromStdString(status.text));
    if (status.failed) {
        QPalette red = line->palette();
        red.setColor(QPalette::WindowText, QColor(0xd7, 0x30, 0x2a));
        line->setPalette(red);
    } else {
        line->setForegroundRole(QPalette::PlaceholderText);
    }
    column->addWidget(line);
    return row;
}

std::vector<QWidget*> AgentPanelView::callRows() const {
    std::vector<QWidget*> rows;
    for (int i = 0; i < calls_->count(); ++i) {
        rows.push_back(calls_->itemAt(i)->widget());
    }
    return rows;
}

} // namespace obrisk
