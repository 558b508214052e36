#include "App/Panes/Views/PaneStackView.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/PaneGeometry.h"
#include "App/Panes/Views/PaneRailView.h"

#include <QEvent>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace obrisk {

namespace {

QRect rounded(const ShellRect& r) {
    return {static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
            static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height))};
}

} // namespace

// A card's way to its place and its fade in and out. A card glides from where it stands to a new
// place; one that is being dragged stands at its place at once. A card that comes opens from its
// top edge down to its height as it fades in, and one that goes closes up where it last stood as it
// fades out, while the others close the gap; under reduced motion it only fades.
class CardMotion : public QObject {
public:
    explicit CardMotion(QWidget* card)
        : QObject(card), card_(card), place_(StageMotion::gentle, 1, this),
          fade_(card, StageMotion::gentle, StageMotion::fade, this) {
        place_.onChange = [this](double t) { apply(t); };
        fade_.onLook = [this](const StageMotion::Look&) { apply(place_.value()); };
    }

    // `visible`: the card is open and eligible. One that is not keeps the place it had last.
    void moveTo(const QRect& target, bool glide, bool visible) {
        QRect goal = target;
        if (visible) {
            resting_ = target;
        } else if (resting_) {
            goal = *resting_;
        }
        if (placed_ && goal == to_) {
            return;
        }
        bool plays =
            glide && placed_ && card_->isVisible() && !ReducedMotion::isOn() && MotionValue::playsIn(card_);
        from_ = plays ? current() : goal;
        to_ = goal;
        placed_ = true;
        if (plays) {
            place_.jump(0);
            place_.setTarget(1);
        } else {
            place_.jump(1);
            apply(1);
        }
    }
    void setShown(bool shown) { fade_.setShown(shown); }
    const QRect& target() const { return to_; }
    // How much of its height the card shows: 0 while it has not come, 1 once it has (a spring may
    // overshoot a little).
    double opened() { return ReducedMotion::isOn() ? 1 : std::max(fade_.value().value(), 0.0); }

private:
    QRect current() const {
        double t = place_.value();
        auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
        return {mix(from_.x(), to_.x()), mix(from_.y(), to_.y()), mix(from_.width(), to_.width()),
                mix(from_.height(), to_.height())};
    }
    void apply(double) {
        QRect at = current();
        at.setHeight(static_cast<int>(std::lround(at.height() * opened())));
        card_->setGeometry(at);
    }

    QWidget* card_;
    MotionValue place_;
    WidgetMotion fade_;
    QRect from_;
    QRect to_;
    std::optional<QRect> resting_;
    bool placed_ = false;
};

PaneStackView::PaneStackView(PaneStore& store, QWidget* host, PaneCardView::Content content,
                             PaneSummary::Source summaries)
    : QObject(host), store_(store), host_(host), content_(std::move(content)),
      summaries_(std::move(summaries)) {
    rail_ = new PaneRailView(store_, host);
    departures_ = new QTimer(this);
    departures_->setSingleShot(true);
    departures_->setInterval(departMilliseconds);
    connect(departures_, &QTimer::timeout, this, [this] { dropDeparted(); });
    host->installEventFilter(this);
    auto again = [this](const auto&) { refresh(); };
    watches_.push_back(store_.revision.observe(again));
    watches_.push_back(store_.columns().placement.observe(again));
    watches_.push_back(store_.phoneFrame.observe(again));
    refresh();
}

PaneStackView::~PaneStackView() {
    watches_.clear();
    store_.columns().clearDrag(); // a drag never outlives the columns
}

bool PaneStackView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        refresh();
    }
    // Rows came or went: the list takes a new height and the cards below it move.
    if (watched == list_ && event->type() == QEvent::LayoutRequest) {
        refresh();
    }
    return false;
}

PaneCardView* PaneStackView::card(PaneGroup group) const {
    auto found = cards_.find(std::string(rawValue(group)));
    return found == cards_.end() ? nullptr : found->second.data();
}

void PaneStackView::setPairSwitch(PanePairSwitch pair) {
    pair_ = std::move(pair);
    refreshPairSwitch();
}

void PaneStackView::refreshSummaries() {
    for (const auto& [id, card] : cards_) {
        if (card != nullptr) {
            card->refreshSummary();
        }
    }
}

void PaneStackView::refreshPairSwitch() {
    for (const auto& [id, card] : cards_) {
        if (card != nullptr) {
            card->refreshPairSwitch();
        }
    }
}

QRect PaneStackView::cardTarget(PaneGroup group) const {
    auto found = motions_.find(std::string(rawValue(group)));
    return found == motions_.end() ? QRect() : found->second->target();
}

void PaneStackView::setShown(bool shown) {
    if (shown_ == shown) {
        return;
    }
    shown_ = shown;
    refresh();
}

void PaneStackView::placeColumns() {
    using namespace PaneColumnGeometry;
    double height = host_->height();
    double width = host_->width();
    for (PaneSide side : {PaneSide::left, PaneSide::right}) {
        if (!shown_) {
            store_.columns().setColumnFrame(side, {});
            continue;
        }
        double slotW = slotWidthOf(store_, side);
        ShellRect slot{side == PaneSide::left ? 0 : width - slotW, 0, slotW, height};
        double cardW = cardWidthOf(store_, side);
        double x = columnX(side, store_.phoneFrame.get(), slot, cardW);
        double listHeight = 0;
        bool showsList = side == PaneSide::left && placeList(x, cardW, height, listHeight);
        store_.columns().setColumnFrame(side,
                                        columnRect(side, {slot, height, listHeight, showsList}, x, cardW));
    }
    if (!shown_ && list_) {
        list_->hide();
    }
}

bool PaneStackView::placeList(double x, double width, double rowHeight, double& listHeight) {
    using namespace PaneColumnGeometry;
    if (!list_) {
        return false;
    }
    if (!showsList_ || !showsList_()) {
        listFade_->setShown(false);
        return false;
    }
    bool leftHasCards = !store_.entries(PaneSide::left).empty();
    double most = devicesMaxHeight(usableHeight(rowHeight), leftHasCards);
    listHeight = std::min(static_cast<double>(list_->sizeHint().height()), most);
    // The list keeps its own width however wide the column is, and ends 8 inside the cards' right edge.
    const double listX = x + width - gap - cardWidth;
    list_->setGeometry(static_cast<int>(std::lround(listX)), static_cast<int>(topBand),
                       static_cast<int>(cardWidth), static_cast<int>(std::lround(listHeight)));
    listFade_->setShown(true);
    list_->raise();
    return true;
}

void PaneStackView::setDeviceList(QWidget* list, std::function<bool()> shows) {
    list_ = list;
    delete listFade_;
    listFade_ = list ? new WidgetMotion(list, StageMotion::gentle, StageMotion::fade, this) : nullptr;
    showsList_ = std::move(shows);
    if (list_) {
        list_->installEventFilter(this);
    }
    refresh();
}

void PaneStackView::refresh() {
    if (host_ == nullptr) {
        return;
    }
    if (refreshing_) {
        again_ = true; // the store changed under this pass: one more, once it is done
        return;
    }
    refreshing_ = true;
    do {
        again_ = false;
        placeColumns();
        std::set<std::string> hosted;
        std::vector<PaneCardPlacement> placed = PaneStackGeometry::place(store_, measured_);
        for (const PaneCardPlacement& p : placed) {
            hosted.insert(p.entry.id);
            QPointer<PaneCardView>& card = cards_[p.entry.id];
            if (card == nullptr) {
                card = new PaneCardView(store_, p.group, content_, summaries_, host_);
                QWidget* host = host_;
                card->toHost = [host](QPoint global) { return host->mapFromGlobal(global); };
                card->hide();
                card->setPairSwitch(&pair_);
                // A panel that changes its height by itself (a tab switch's held height ends) is
                // measured and placed again.
                card->onContentHeightChange = [this] { refresh(); };
                motions_[p.entry.id] = new CardMotion(card);
            }
            card->refresh(p.entry);
            measured_[p.entry.id] = card->contentHeight();
        }
        PaneStackGeometry::fit(store_, measured_);
        placed = PaneStackGeometry::place(store_, measured_);
        // A column being resized follows the pointer frame by frame.
        bool resizing = std::any_of(cards_.begin(), cards_.end(), [](const auto& card) {
            return card.second && card.second->isResizing();
        });
        for (const PaneCardPlacement& p : placed) {
            PaneCardView* card = cards_[p.entry.id];
            bool dragged = store_.columns().dragging() == p.group;
            ShellSize shift = dragged ? store_.columns().dragTranslation() : ShellSize{};
            double cardW = PaneColumnGeometry::cardWidthOf(store_, p.entry.side);
            ShellRect frame{p.origin.x + shift.width, p.origin.y + shift.height, cardW, p.height()};
            CardMotion* motion = motions_[p.entry.id];
            motion->moveTo(rounded(frame), !dragged && !resizing, p.visible);
            store_.columns().paneFrames[p.entry.id] = {p.origin.x, p.origin.y, cardW, p.height()};
            std::optional<ShellRect> click = PaneStackGeometry::clickRect(p, cardW, dragged, shift);
            bool show = shown_ && p.visible && click.has_value();
            if (show && !dragged) {
                card->setMask(QRegion(rounded(click->offsetBy(-frame.x, -frame.y))));
            } else if (show) {
                card->clearMask();
            }
            motion->setShown(show);
            if (dragged) {
                card->raise();
            }
        }
        std::vector<std::string> gone;
        for (const auto& [id, card] : cards_) {
            if (!hosted.contains(id)) {
                gone.push_back(id);
            }
        }
        depart(gone);
        rail_->setShown(shown_);
    } while (again_);
    refreshing_ = false;
}

void PaneStackView::depart(const std::vector<std::string>& gone) {
    std::set<std::string> leaving(gone.begin(), gone.end());
    std::erase_if(departing_, [&leaving](const std::string& id) { return !leaving.contains(id); });
    bool more = false;
    for (const std::string& id : gone) {
        if (departing_.insert(id).second) {
            more = true;
            if (auto motion = motions_.find(id); motion != motions_.end()) {
                motion->second->setShown(false);
            }
        }
    }
    // Cards that leave go together a moment after the last of them left.
    if (more) {
        departures_->start();
    }
}

void PaneStackView::dropDeparted() {
    for (const std::string& id : departing_) {
        if (auto found = cards_.find(id); found != cards_.end()) {
            delete found->second.data();
            cards_.erase(found);
            motions_.erase(id);
        }
    }
    departing_.clear();
}

} // namespace obrisk
