#pragma once

// The Build panel's timings: for the chosen project and scheme or module, how many builds counted
// and their P50, P75 and P95 times, how the latest compares with the usual (when it differs by a
// tenth or more) and how many failed; then the six most recent runs, each with its outcome mark,
// what was built, how long ago, and its build time. Nothing at all while the history is empty.
//
//   layout->addWidget(new BuildInsightsView(*tool, parent));   // drawn from the tool as it is now
//
// Main thread only; the panel makes a new one whenever the tool changes.

#include "App/Panels/Build/BuildToolModel.h"

#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace obrisk {

class BuildInsightsView final : public QWidget {
public:
    explicit BuildInsightsView(const BuildToolModel& tool, QWidget* parent = nullptr);

    // The texts of the timing block, for the tests; empty where a line is not shown.
    QString heading() const;
    QString comparison() const;
    QString failures() const;
    // The recent runs' rows, newest first.
    const std::vector<QWidget*>& rows() const { return rows_; }

    // "Latest was 13% slower than usual." for 0.125; none below a tenth either way.
    static std::optional<QString> comparisonText(double latestAgainstMedian);
    // "5 min. ago", "2 hr. ago", "3 days ago": how long before `now` a run finished.
    static QString agoText(BuildRecord::Date finished, std::chrono::system_clock::time_point now);

private:
    void addTimings(const BuildInsight& insight, QVBoxLayout* layout);
    QWidget* recordRow(const BuildRecord& record, std::chrono::system_clock::time_point now);

    QLabel* heading_ = nullptr;
    QLabel* comparison_ = nullptr;
    QLabel* failures_ = nullptr;
    std::vector<QWidget*> rows_;
};

} // namespace obrisk
