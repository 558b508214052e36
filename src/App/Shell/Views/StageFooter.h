#pragma once

// The one-line strip under the device picture: on the left who controls the shown device (an
// agent's pill with its stop button, a lease being released or left unconfirmed, or an agent's last
// finished call), on the right the single most urgent status (the URL field, a notice, the crash
// notice or the iOS + Android pair line). A new notice is cleared by the model 5 s after it last
// changed unless it is about a lease. An item that changes fades out where it stood while the new one
// comes in with its own motion (StageFooterItems::motionOf), and the item beside it slides to its new
// place in the row on the spring of that change (StageFooterItems::rowSpring).
//
//   auto* footer = new StageFooter({inventory, stage, picture, pair, agents, windows, commands});
//
// Main thread only.

#include "App/Shell/ViewModel/StageViewModel.h"
#include "App/ShellAreas/ShellPair.h"
#include "Runtime/Observable.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;

namespace obrisk {

class MotionValue;
class ShellDeviceCommands;
class ShellDeviceWindows;
class ShellInventory;
class ShellPicture;
class ShellStage;
namespace stagefooter_detail {
class ItemMotion;
}

// The capsule that tells who controls a device (the agent's pill with its stop button, a lease's
// label, or the last finished call), or none for an item that shows nothing.
QWidget* makeAgentStatus(ShellAgents& agents, const AgentStatusItem& item, QWidget* parent);

// The pair's one-line status in `line` (whose row is `row`), as the footer and a pair member's own
// window show it: a small ring and the step while the pair starts or stops; the pair's mark and its
// running text, whose figures roll up, while it runs; then Stop Both when `stop` is given. What the
// row held before goes. The line is one element for screen readers, "iOS and Android pair".
void fillPairLine(QWidget& line, QHBoxLayout& row, const shell::PairState& pair, std::function<void()> stop);
// Shows a new running text on a line filled from a state that differed only in its text, keeping
// its widgets (a press on Stop Both is never lost to a line made anew).
void showPairLineText(QWidget& line, const shell::PairState& pair);

class StageFooter : public QWidget {
public:
    // The areas the footer reads: its items' and the URL field's.
    struct Areas {
        ShellInventory& inventory;
        ShellStage& stage;
        ShellPicture& picture;
        ShellPair& pair;
        ShellAgents& agents;
        ShellDeviceWindows& windows;
        ShellDeviceCommands& commands;
    };

    explicit StageFooter(Areas areas, QWidget* parent = nullptr);

    void refresh();
    // A message takes at most two lines, its whole text the tooltip. In the full window's footer
    // row, which is shorter than two lines in the capsule's usual padding and has the action bar
    // right above it, the capsule hugs its lines (`tight`) instead of rising out of the row.
    void setTightRow(bool tight);
    // The capsule's padding above and below a message in the tight row.
    static constexpr int tightPadding = 3;
    const StageFooterItems& items() const { return items_; }
    QWidget* leftItem() const { return left_; }
    QWidget* rightItem() const { return right_; }
    // The items coming and going now, and the clock they move by (tests set it).
    std::vector<MotionValue*> motions() const;
    std::function<double()> motionClock;

    // The lines a footer text shows in `width` pixels: broken as the toolkit wraps, at most
    // `maxLines`, the last cut with an ellipsis when more would follow. The text starts at the top
    // of its label, so no line is drawn cut in half.
    static std::vector<QString> shownLines(const QString& text, const QFont& font, int width, int maxLines);

private:
    bool moves(QWidget* item) const;
    stagefooter_detail::ItemMotion* motionFor(QWidget* item);
    void bring(QWidget* item, StageFooterItems::Motion motion);
    void retire(QWidget* item, StageFooterItems::Motion motion);
    void slide(QWidget* item, StageMotion::Spring spring);

    QWidget* makeLeft();
    QWidget* makeRight();

    Areas areas_;
    QHBoxLayout* row_ = nullptr;
    StageFooterItems items_;
    bool made_ = false;
    bool tightRow_ = false;
    std::optional<std::string> notice_;
    shell::PairState pair_;
    QWidget* left_ = nullptr;
    QWidget* right_ = nullptr;
    std::vector<QPointer<QWidget>> moving_; // items that have moved; some may still be moving
    Subscription subscription_;
};

} // namespace obrisk
