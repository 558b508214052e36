#include "App/Control/Views/AgentPanelView.h"

#include "App/Control/Views/AgentCapsule.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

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
    empty_ = AgentCapsule::label(this, 11, QFont::Normal);
    empty_->setText(AgentCapsule::symbol("tray") + "  " + qt(AgentPanel::noCalls));
    empty_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(empty_);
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
    QLabel* title = AgentCapsule::label(block, 11, QFont::DemiBold);
    title->setText(AgentCapsule::symbol(option.symbol.c_str()) + "  " + QString::fromStdString(option.title));
    title->setToolTip(QString::fromStdString(option.help));
    title->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(title);

    auto* box = new CommandBox(block);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(8, 3, 3, 3);
    row->setSpacing(6);
    QLabel* command = AgentCapsule::label(box, 11, QFont::Normal, true);
    command->setText(QString::fromStdString(panel_.shortened(option.command)));
    command->setToolTip(QString::fromStdString(option.command));
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long command wraps in a narrow column instead of pushing the copy button out of sight.
    command->setWordWrap(true);
    command->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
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
    QFont font = button->font();
    font.setPointSize(12);
    font.setWeight(QFont::Medium);
    button->setFont(font);
    button->setAccessibleName(qt(AgentPanel::copyHelp));
    auto look = [button](bool copied) {
        button->setText(AgentCapsule::symbol(copied ? "checkmark" : "doc.on.doc"));
        button->setToolTip(qt(copied ? AgentPanel::copiedHelp : AgentPanel::copyHelp));
        button->setProperty("copied", copied);
    };
    look(false);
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
    empty_->setVisible(records.empty());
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
