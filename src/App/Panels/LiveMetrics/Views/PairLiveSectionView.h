#pragma once

// The running iOS + Android pair's section at the top of the Live Metrics pane: each member's
// footprint and CPU with its Lean or Stock tag (and a stock member's reason), the sum of both, the
// Lean savings, what the figures count, and Stop iOS + Android. It samples the pair's usage every
// 2 seconds while it is on screen and its pane is engaged, keyed by the ready members.
//
//   auto* section = new PairLiveSectionView(model.pair(), pairs, main, engagement, parent);
//
// Main thread only.

#include "App/Panes/PaneEngagement.h"
#include "Runtime/Executors.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace obrisk {

class CountLabel;
class MotionValue;
class PairControl;
class PairTool;
class TuneNote;

class PairLiveSectionView : public QWidget {
public:
    PairLiveSectionView(PairTool& pair, PairControl& pairs, const Executor& main, PaneEngagement engagement,
                        QWidget* parent = nullptr);
    ~PairLiveSectionView() override;

    // Redraws from the pair tool and its usage, and starts or stops the sampling to match.
    void refresh();
    // The rows as they read, one line each ("Agent Phone Lean 512 MB · 12%"), the sum last.
    std::vector<QString> rowTexts() const;
    QPushButton* stopButton() const { return stop_; }
    // How far each row's value has gone from the secondary colour of a reading to the primary of a
    // measure (0 .. 1), in the order of rowTexts.
    MotionValue& valueTint(std::size_t row) const { return *tints_.at(row); }
    // The key the usage sampling runs under now; none while it does not run.
    const std::optional<std::string>& samplingKey() const { return samplingKey_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void follow();

    PairTool& pair_;
    PairControl& pairs_;
    Executor main_;
    PaneEngagement engagement_;
    QVBoxLayout* rows_ = nullptr;
    std::vector<QWidget*> rowWidgets_;
    // What the rows were made for, less their figures: a new reading of the same rows only rolls
    // their values.
    std::vector<std::string> shape_;
    std::vector<CountLabel*> values_;
    std::vector<MotionValue*> tints_;
    QPushButton* stop_ = nullptr;
    bool onScreen_ = false;
    std::optional<std::string> samplingKey_;
    MainTask sampling_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
