/*
 * Shows the tool's state and turns clicks into changes of it. A click sets `confirmingID` or
 * spawns one of the tool's coroutines; the tool's observables then call the panel's refresh(),
 * which passes the change on to the rows. A new value of `items` replaces the rows as well, so a
 * row lives only from one list to the next and anything that must last longer is kept in the tool.
 * Showing the panel starts firstScan(), and hiding or destroying the panel cancels it, while
 * rescans and clears run detached from the widgets.
 */
#include "App/Panels/Caches/Views/CachesPanel.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Caches/CachesTool.h"
#include "App/Panes/PaneSummary.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSections.h"
#include "Runtime/Actor.h"
#include "Runtime/OneShot.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <utility>

namespace obrisk {

namespace cachespanel_detail {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// A byte count as the pane's summary shows it.
QString bytesText(std::int64_t bytes) {
    // A negative count is raised to 0 before the cast; unsigned, -1 would read as
    // 18446744073709551615 bytes.
    return qt(PaneSummary::caches(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0))));
}

QColor dotColour(CacheRisk risk) {
    switch (risk) {
    case CacheRisk::safe:
        return ShellStyle::green();
    case CacheRisk::rebuildsSlowly:
        return ShellStyle::orange();
    case CacheRisk::losesData:
        return ShellStyle::red();
    }
    // Reached only by a value outside the three enumerators. The switch has no default, so a
    // compiler can warn when a new risk is added without a colour.
    return ShellStyle::orange();
}

// The 6-point dot in the colour of what clearing risks.
class RiskDot final : public QWidget {
public:
    RiskDot(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedSize(6, 6); }
    QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor colour_;
};

// One line, cut at its end with an ellipsis when the row is too narrow.
class OneLine final : public QLabel {
public:
    // Plain text keeps a title holding markup from being rendered. The ignored width lets the
    // layout make the label narrower than its text, which is what gives resizeEvent() something to
    // cut.
    OneLine(const QString& text, QWidget* parent) : QLabel(text, parent), full_(text) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Cuts from `full_`, not from the text on show, so a row that grows wider again gets its
        // whole title back.
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

private:
    QString full_;
};

// The measurement a panel starts as it comes on screen with nothing measured. One already running
// (a Rescan, or the one a panel stopped as it went) is waited for first: a second would only be
// refused as busy.
boost::asio::awaitable<void> firstScan(std::shared_ptr<CachesTool> tool, std::stop_token stop) {
    // A loop, because another scan may have begun by the time this coroutine resumes. Each round
    // waits on a OneShot of its own, settled by the end of the scan or by the stop, whichever
    // comes first.
    while (tool->isScanning.get() && !stop.stop_requested()) {
        OneShot<> ended;
        Subscription watch = tool->isScanning.observe([ended](const bool& scanning) {
            if (!scanning) {
                ended.settle();
            }
        });
        // Looks again now that the observer is in place, so a scan that has already ended is not
        // waited for.
        if (!tool->isScanning.get()) {
            break;
        }
        // A stop requested before this line still wakes the wait: a stop_callback built on a
        // stopped token runs its function at once.
        std::stop_callback stopped(stop, [ended] { ended.settle(); });
        co_await ended.value();
    }
    // The scan waited for may have filled the list, and then there is nothing left to measure. If
    // it failed or found nothing, the list is still empty and this coroutine measures for itself.
    if (stop.stop_requested() || !tool->items.share()->empty()) {
        co_return;
    }
    co_await tool->scan(stop);
}

} // namespace cachespanel_detail

// --- Row -------------------------------------------------------------------------------------------

CacheRow::CacheRow(std::shared_ptr<CachesTool> tool, CacheItem item, Executor main, QWidget* parent)
    : HoverRow(parent), tool_(std::move(tool)), item_(std::move(item)), main_(std::move(main)) {
    using namespace cachespanel_detail;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(qt(item_.path.string()));
    setAccessibleName(qt(item_.title));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(8, 5, 8, 5);
    column_->setSpacing(6);
    auto* line = new QHBoxLayout();
    line->setSpacing(7);
    dot_ = new RiskDot(dotColour(item_.risk), this);
    line->addWidget(dot_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    title_ = new OneLine(qt(item_.title), this);
    title_->setFont(ShellStyle::font(12, QFont::Medium));
    texts->addWidget(title_);
    if (item_.hasSize) {
        // Zero bytes read "Empty" and 1 byte or more goes through bytesText(). Without `hasSize`
        // no label is made, and `size_` stays null for sizeText() to report as none.
        size_ = new QLabel(item_.bytes >= 1 ? bytesText(item_.bytes) : QStringLiteral("Empty"), this);
        size_->setTextFormat(Qt::PlainText);
        size_->setFont(ShellStyle::monospacedDigits(11));
        colourText(size_, ShellStyle::secondary());
        texts->addWidget(size_);
    }
    line->addLayout(texts, 1);
    progress_ = new ProgressRing(12, this);
    line->addWidget(progress_, 0, Qt::AlignVCenter);
    clear_ = new ToolButton(
        {.title = "Clear", .symbol = "trash"}, [this] { tool_->confirmingID.set(item_.id); }, this);
    clear_->hide();
    line->addWidget(clear_, 0, Qt::AlignVCenter);
    // "Clear" grows in from 90 % as it fades in; under reduced motion it only fades.
    clearMotion_ = new WidgetMotion(clear_, StageMotion::quick, StageMotion::scaled(0.9), this);
    clearMotion_->onLook = [this](const StageMotion::Look& look) { clear_->setContentScale(look.scale); };
    column_->addLayout(line);
    // Comes last because it uses the ring, the clear motion and the column made above. It also
    // opens the confirmation at once when the list was rebuilt while this item's question was
    // open.
    refresh();
}

std::optional<QString> CacheRow::sizeText() const {
    if (size_ == nullptr) {
        return std::nullopt;
    }
    return size_->text();
}

QColor CacheRow::riskColour() const {
    // The cast holds because the constructor puts nothing but a RiskDot in `dot_`; the member is a
    // plain QWidget since that class is known only in this source file.
    return static_cast<cachespanel_detail::RiskDot*>(dot_)->colour();
}

void CacheRow::setMotionClock(std::function<double()> clock) {
    motionClock_ = std::move(clock);
    hoverMotion().setClock(motionClock_);
    clearMotion_->value().setClock(motionClock_);
    // The constructor's refresh() may have made a confirmation before a clock could be given.
    // Confirmations and arrivals made later read `motionClock_` themselves.
    if (confirm_ != nullptr) {
        confirm_->motion().value().setClock(motionClock_);
    }
}

void CacheRow::fadeIn() {
    if (!MotionValue::playsIn(this)) {
        return;
    }
    hide();
    arrival_ = new WidgetMotion(this, StageMotion::gentle, StageMotion::fade, this);
    if (motionClock_) {
        arrival_->value().setClock(motionClock_);
    }
    arrival_->setShown(true);
}

bool CacheRow::showsClear() const {
    return clearMotion_->shown();
}

bool CacheRow::showsProgress() const {
    // isHidden() tells whether the ring itself was hidden; isVisible() would also be false
    // whenever a parent is off screen.
    return !progress_->isHidden();
}

// Can be called any number of times: it compares the tool's ids with this row's and acts on the
// confirmation only when that has to open or close. An empty optional equals no id, so with
// nothing pending both flags are false.
void CacheRow::refresh() {
    using namespace cachespanel_detail;
    bool clearing = tool_->clearingID.get() == item_.id;
    bool confirming = tool_->confirmingID.get() == item_.id;
    progress_->setVisible(clearing);
    clearMotion_->setShown(!clearing && !confirming && hovering());

    if (confirming && confirm_ == nullptr) {
        QString message = qt(item_.clearingCost) + QLatin1Char('\n') + qt(item_.resolvedPath.string());
        QString action =
            item_.hasSize ? QStringLiteral("Clear ") + bytesText(item_.bytes) : QStringLiteral("Restart");
        // Cancelling only resets the tool's id, and the refresh that follows closes the question.
        // Confirming hands clear() its own copy of the item, so the coroutine does not depend on
        // this row, which the scan after the clear may replace.
        confirm_ = new HudConfirm(
            message, action, [this] { tool_->confirmingID.set(std::nullopt); },
            [this] { spawnDetached(main_, tool_->clear(item_), "clear cache"); }, this);
        // It comes down from its top edge as the row opens for it, and goes the same way.
        confirm_->hide();
        confirm_->setRoomFollows(true);
        confirm_->motion().setSpring(StageMotion::quick);
        if (motionClock_) {
            confirm_->motion().value().setClock(motionClock_);
        }
        column_->addWidget(confirm_);
        confirm_->setShown(true);
    } else if (!confirming && confirm_ != nullptr) {
        // At most one closed confirmation is kept. If A closes and later B, A is deleted when B
        // closes and B takes its place in `leaving_`. The one closing now must stay alive to play
        // its way out, and its own button may have led to this call.
        if (leaving_ != nullptr) {
            leaving_->deleteLater();
        }
        leaving_ = std::exchange(confirm_, nullptr);
        leaving_->setShown(false);
    }
}

// --- Panel -----------------------------------------------------------------------------------------

CachesPanel::CachesPanel(std::shared_ptr<CachesTool> tool, Executor main, QWidget* parent)
    : QWidget(parent), tool_(std::move(tool)), main_(std::move(main)) {
    setObjectName(QStringLiteral("cachesPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    error_ = new HudMessage(QString(), true, content);
    column->addWidget(error_);
    skipped_ = new HudMessage(QString(), false, content);
    column->addWidget(skipped_);

    measuring_ = new QWidget(content);
    auto* measuring = new QVBoxLayout(measuring_);
    measuring->setContentsMargins(16, 16, 16, 16);
    measuring->setSpacing(8);
    measuring->addWidget(new ProgressRing(16, measuring_), 0, Qt::AlignHCenter);
    auto* measuringText = new QLabel(QStringLiteral("Measuring…"), measuring_);
    measuringText->setFont(ShellStyle::font(11));
    colourText(measuringText, ShellStyle::secondary());
    measuring->addWidget(measuringText, 0, Qt::AlignHCenter);
    column->addWidget(measuring_);

    list_ = new QWidget();
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(6, 0, 6, 6);
    listLayout_->setSpacing(1);
    column->addWidget(new FittedScroll(list_, false, content));
    // Takes the spare height, so that a short list stays at the top.
    column->addStretch(1);

    // Scans without a stop token, so hiding the panel does not end a rescan as it does the first
    // measurement.
    rescan_ = new ToolButton(
        {.title = "Rescan", .symbol = "arrow.clockwise"},
        [this] { spawnDetached(main_, tool_->scan(), "measure caches"); }, nullptr);
    outer->addWidget(new HudBox({rescan_}, content, this));

    auto changed = [this] { refresh(); };
    // Only a change of `items` replaces the rows. The other observers refresh the rows in place,
    // which keeps their hover state and running motions.
    watches_.push_back(tool_->items.observe([this](const auto&) {
        rebuildRows();
        refresh();
    }));
    watches_.push_back(tool_->isScanning.observe([changed](bool) { changed(); }));
    watches_.push_back(tool_->error.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_->skipped.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_->clearingID.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_->confirmingID.observe([changed](const auto&) { changed(); }));
    // The tool may have been filled before this panel was made, so its present state is drawn once
    // without waiting for a change.
    rebuildRows();
    refresh();
}

CachesPanel::~CachesPanel() {
    // The subscriptions go first, so nothing the cancel sets off in the tool can call refresh() on
    // a panel that is being destroyed.
    watches_.clear();
    firstScan_.cancel();
}

void CachesPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Keeps a task that has not finished, so this panel has at most one. A later show may start
    // another, which ends without measuring if the list is already filled.
    if (!firstScan_ || firstScan_.isFinished()) {
        // The task captures the tool and not the panel, so it stays valid if the panel is
        // destroyed before the coroutine has ended.
        std::shared_ptr<CachesTool> tool = tool_;
        firstScan_ = MainTask::start(
            main_,
            [tool](std::stop_token stop) { return cachespanel_detail::firstScan(tool, std::move(stop)); },
            "measure caches");
    }
}

void CachesPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, such as a minimised window, and lets the
    // measurement go on. Only a hide made by the app itself cancels it.
    if (!event->spontaneous()) {
        firstScan_.cancel();
    }
}

void CachesPanel::refresh() {
    std::optional<std::string> error = tool_->error.get();
    error_->setVisible(error.has_value());
    error_->setMessage(cachespanel_detail::qt(error.value_or(std::string())), true);
    std::vector<std::string> skipped = tool_->skipped.get();
    QStringList names;
    for (const std::string& name : skipped) {
        names << cachespanel_detail::qt(name);
    }
    skipped_->setVisible(!skipped.empty());
    skipped_->setMessage(QStringLiteral("Left out for safety: ") + names.join(QStringLiteral(", ")), false);
    // Only the first measurement shows progress; a rescan keeps the list in place until it is replaced.
    measuring_->setVisible(tool_->isScanning.get() && tool_->items.share()->empty());
    // Rows subscribe to nothing themselves; this loop is how a changed `clearingID` or
    // `confirmingID` reaches them.
    for (CacheRow* row : rows_) {
        row->refresh();
    }
}

// Every row is made anew, and ids alone decide what moves. Going from a, b to b, c, a picture of a
// fades out, b is replaced without a fade and c fades in.
void CachesPanel::rebuildRows() {
    // A cache that left the list fades where its row stood, one that joined it fades in; the
    // others take their new places with their new sizes.
    std::set<std::string> before;
    std::set<std::string> after;
    const std::vector<CacheItem> items = tool_->items.get();
    for (const CacheItem& item : items) {
        after.insert(item.id);
    }
    for (CacheRow* row : rows_) {
        before.insert(row->item().id);
        if (!after.contains(row->item().id)) {
            // Taken before the row is hidden, while it still stands in its place; the picture is
            // needed because the row itself is about to be deleted.
            if (FadingPicture* gone = fadeOutPicture(row, list_, StageMotion::gentle)) {
                gone->keepsOnTop = true;
                if (motionClock_) {
                    gone->motion().setClock(motionClock_);
                }
            }
        }
        // deleteLater() acts only once control is back in the event loop, which matters if this
        // call came from the row's own handler. Hiding the row now frees its place in the layout
        // for the new ones.
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    for (const CacheItem& item : items) {
        auto* row = new CacheRow(tool_, item, main_, list_);
        if (motionClock_) {
            // Must come before fadeIn(), which gives the clock to the arrival motion as it creates
            // it.
            row->setMotionClock(motionClock_);
        }
        listLayout_->addWidget(row);
        rows_.push_back(row);
        if (!before.contains(item.id)) {
            row->fadeIn();
        }
    }
}

} // namespace obrisk
