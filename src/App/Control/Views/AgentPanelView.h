#pragma once

// The agents panel: how to connect an AI coding agent (four commands, each shown short with its
// full form in the tooltip and a copy button) and the agents' recent calls, oldest at the top,
// kept current from the agent presence.
//
//   AgentPanel commands(AgentPanel::shipped("mcp"), AgentPanel::shipped("obrisk-devices"));
//   auto* panel = new AgentPanelView(commands, presence, pane);
//
// The host puts the panel in a scroll area: a full history is taller than a window.

#include "App/Control/AgentPanel.h"
#include "App/Control/AgentPresence.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace obrisk {

class AgentPanelView : public QWidget {
public:
    // Runs `work` after `delay` on the Qt main thread unless `context` has gone (default: a
    // single-shot Qt timer); tests run it when they choose.
    using Later =
        std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> work)>;

    static constexpr std::chrono::milliseconds copiedFor{1500};

    AgentPanelView(AgentPanel panel, std::shared_ptr<AgentPresence> presence, QWidget* parent = nullptr,
                   Later later = {});

    // The copy buttons of the four commands, in order.
    const std::vector<QToolButton*>& copyButtons() const noexcept { return copyButtons_; }
    // The rows of the recent calls: one widget per record, oldest first.
    std::vector<QWidget*> callRows() const;
    QLabel* emptyLabel() const noexcept { return empty_; }

private:
    QWidget* option(const AgentPanel::Option& option);
    QToolButton* copyButton(const std::string& command);
    void showCalls();
    QWidget* callRow(const AgentCallRecord& call);

    AgentPanel panel_;
    std::shared_ptr<AgentPresence> presence_;
    Later later_;
    std::vector<QToolButton*> copyButtons_;
    QVBoxLayout* calls_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* nothing_ = nullptr; // the empty text with its symbol
    Subscription watching_;
};

} // namespace obrisk
