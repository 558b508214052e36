#include "App/Panels/Logs/Views/MutedList.h"

#include "App/Kit/ElidedLabel.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Logs/LogsTool.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace obrisk {

namespace {

constexpr int margin = 12;
constexpr int entrySpacing = 6;
constexpr double entryScale = 0.95; // entries grow from it as they come, and shrink to it as they go

QLabel* titled(const QString& title, QWidget* parent) {
    auto* label = new ElidedLabel(title, parent);
    label->setFont(ShellStyle::font(11));
    return label;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ShellStyle::font(11));
    ShellStyle::setTextColour(*label, ShellStyle::secondary());
    return label;
}

} // namespace

MutedList::MutedList(LogsTool& tool, QWidget* parent)
    : QFrame(parent, Qt::Popup), tool_(tool), column_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("logsMutedList"));
    setAccessibleName(QStringLiteral("Muted"));
    // The click that closes the list is not handed on: pressing "N muted" again only closes it.
    setAttribute(Qt::WA_NoMouseReplay);
    setFrameShape(QFrame::StyledPanel);
    column_->setContentsMargins(margin, margin, margin, margin);
    column_->setSpacing(entrySpacing);
    setFixedWidth(columnWidth + 2 * margin);
    watch_ = tool_.mutes.observe([this](const LogMuteSet&) { rebuild(); });
    rebuild();
}

void MutedList::openBelow(const QWidget* anchor) {
    rebuild();
    adjustSize();
    move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    show();
}

std::vector<QString> MutedList::titles() const {
    std::vector<QString> shown;
    for (const Entry& entry : entries_) {
        shown.push_back(entry.title);
    }
    return shown;
}

QAbstractButton* MutedList::undoButton(const QString& title) const {
    for (const Entry& entry : entries_) {
        if (entry.title == title) {
            return entry.undo;
        }
    }
    return nullptr;
}

void MutedList::addEntry(const QString& symbol, const QString& title, std::function<void()> undo) {
    auto* row = new QWidget(this);
    auto* items = new QHBoxLayout(row);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(entrySpacing);
    auto* sign = new QLabel(row);
    sign->setFixedWidth(14);
    sign->setAlignment(Qt::AlignCenter);
    sign->setPixmap(Symbols::pixmap(symbol, 10, ShellStyle::secondary(), devicePixelRatioF()));
    items->addWidget(sign);
    items->addWidget(titled(title, row), 1);
    items->addSpacing(4);
    auto* undoButton = new QToolButton(row);
    undoButton->setAutoRaise(true);
    undoButton->setIcon(QIcon(Symbols::pixmap(QStringLiteral("arrow.uturn.backward"), 12,
                                              ShellStyle::primary(), devicePixelRatioF())));
    undoButton->setToolTip(QStringLiteral("Unmute"));
    undoButton->setAccessibleName(QStringLiteral("Unmute ") + title);
    QObject::connect(undoButton, &QToolButton::clicked, row, std::move(undo));
    items->addWidget(undoButton);
    column_->addWidget(row);
    entries_.push_back({row, title, undoButton});
}

void MutedList::rebuild() {
    const std::vector<QString> before = titles();
    // Entries that go leave as pictures of themselves, shrinking a little as they fade.
    const bool plays = isVisible() && MotionValue::playsIn(this);
    for (const Entry& entry : entries_) {
        if (plays) {
            const bool reduced = ReducedMotion::isOn();
            auto* gone = new FadingPicture(
                entry.row->grab(), entry.row->geometry(), StageMotion::quick,
                [reduced](double in) {
                    return StageMotion::look(StageMotion::scaled(entryScale), in, reduced);
                },
                {}, this);
            gone->setObjectName(QStringLiteral("logsMutedLeaving"));
            gone->show();
        }
    }
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Later: the click that unmuted came from a button in one of them.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    entries_.clear();
    unmuteAll_ = nullptr;
    nothing_ = nullptr;

    const LogMuteSet& mutes = tool_.mutes.get();
    for (const std::string& name : mutes.processes) {
        addEntry(QStringLiteral("app.dashed"), QString::fromStdString(name),
                 [this, name] { tool_.unmute(name); });
    }
    std::vector<LogMuteSet::Pattern> patterns(mutes.patterns.begin(), mutes.patterns.end());
    std::sort(patterns.begin(), patterns.end(),
              [](const LogMuteSet::Pattern& a, const LogMuteSet::Pattern& b) { return a.sample < b.sample; });
    for (const LogMuteSet::Pattern& pattern : patterns) {
        addEntry(QStringLiteral("text.line.first.and.arrowtriangle.forward"),
                 QString::fromStdString(pattern.process + ": " + pattern.sample),
                 [this, pattern] { tool_.unmute(pattern); });
    }
    if (mutes.isEmpty()) {
        nothing_ = secondaryLabel(QStringLiteral("Nothing muted."), this);
        column_->addWidget(nothing_);
    }
    if (mutes.processes.size() + mutes.patterns.size() >= 2) {
        auto* divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        column_->addWidget(divider);
        auto* all = new QPushButton(QStringLiteral("Unmute All"), this);
        all->setObjectName(QStringLiteral("logsUnmuteAll"));
        QObject::connect(all, &QPushButton::clicked, this, [this] { tool_.unmuteAll(); });
        column_->addWidget(all, 0, Qt::AlignLeft);
        unmuteAll_ = all;
    }
    // New entries fade in.
    if (plays) {
        for (const Entry& entry : entries_) {
            if (std::find(before.begin(), before.end(), entry.title) == before.end()) {
                auto* motion = new WidgetMotion(entry.row, StageMotion::quick, StageMotion::fade, entry.row);
                entry.row->hide();
                motion->setShown(true);
            }
        }
    }
    adjustSize();
}

} // namespace obrisk
