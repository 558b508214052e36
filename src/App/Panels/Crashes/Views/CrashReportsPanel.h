#pragma once

// The Crashes tab of the Debug pane: a filter field with Refresh, the device's coverage line, the
// list of reports (or why there is none), and the preview of the chosen report with "Save As…"
// and "Close". What it shows comes from a CrashReportsModel; the panel tells the model when it is
// on screen and whether its pane is engaged.
//
//   auto* panel = new CrashReportsPanel(crashes, paneEngagement(store, ToolPanel::reports), parent);
//
// QtCrashSavePicker asks where to save with the toolkit's file dialog, as a window of its own.
// Main thread only.

#include "App/Panels/Crashes/CrashReports.h"
#include "App/Panels/Crashes/CrashReportsSource.h"
#include "App/Panes/PaneEngagement.h"
#include "Runtime/Observable.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace obrisk {

class MotionValue;

class CrashReportsModel;
class HudEmpty;
class HudMessage;
class PaneButton;
class PaneField;
class ProgressRing;
class ToolButton;

// One report in the list: its name and, under it, its app.
class CrashReportRow final : public QAbstractButton {
public:
    // `date` is shown as given, at the right of the name; the screen reader hears it after the name.
    CrashReportRow(const QString& name, const QString& app, const QString& date, bool selected,
                   QWidget* parent = nullptr);
    // A device's ISO 8601 date in local time, "2026-12-29 08:49"; empty without one that reads.
    static QString shownDate(const std::optional<std::string>& date);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;
    // The pointer's fill behind an unselected row, 0 to 1 on the quick spring.
    MotionValue& hoverMotion() const { return *hover_; }
    // What the pointer does, or a test standing in for it.
    void setHovering(bool hovering);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString app_;
    QString date_;
    bool selected_ = false;
    bool hovering_ = false;
    MotionValue* hover_ = nullptr;
};

class CrashReportsPanel final : public QWidget {
public:
    CrashReportsPanel(std::shared_ptr<CrashReportsModel> model, PaneEngagement engagement,
                      QWidget* parent = nullptr);
    ~CrashReportsPanel() override;

    CrashReportsModel& model() const { return *model_; }

    // The parts a person reads and clicks, for the tests.
    PaneField* filterField() const { return search_; }
    ToolButton* refreshButton() const { return refresh_; }
    std::vector<CrashReportRow*> rows() const { return rows_; }
    // The text the list area shows now: the message or the empty state's title; empty otherwise.
    QString listText() const;
    QString coverageText() const;
    // The preview's text as drawn, its note, or its error; empty when the preview is closed.
    QString previewText() const;
    QString previewNote() const;
    QString previewError() const;
    PaneButton* saveButton() const { return save_; }
    PaneButton* closeButton() const { return close_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void rebuildRows();

    std::shared_ptr<CrashReportsModel> model_;
    PaneEngagement engagement_;
    Subscription watch_;
    Subscription engagementWatch_;
    PaneField* search_ = nullptr;
    ToolButton* refresh_ = nullptr;
    QLabel* coverage_ = nullptr;
    ProgressRing* loading_ = nullptr;
    HudMessage* message_ = nullptr;
    HudEmpty* empty_ = nullptr;
    HudEmpty* filtered_ = nullptr;
    QScrollArea* list_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<CrashReportRow*> rows_;
    std::vector<std::string> rowIDs_;
    std::optional<std::string> rowSelected_;
    QWidget* previewBox_ = nullptr;
    QLabel* previewTitle_ = nullptr;
    PaneButton* save_ = nullptr;
    PaneButton* close_ = nullptr;
    HudMessage* previewError_ = nullptr;
    QPlainTextEdit* previewText_ = nullptr;
    QLabel* previewNote_ = nullptr;
    ProgressRing* previewLoading_ = nullptr;
    std::optional<std::string> shownPreview_;
    crashes::ShownPreview readablePreview_; // the shown report's start, its JSON lines indented
};

class QtCrashSavePicker final : public CrashSavePicker {
public:
    boost::asio::awaitable<std::optional<std::filesystem::path>>
    chooseFile(std::string suggestedName) override;
};

} // namespace obrisk
