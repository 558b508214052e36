#pragma once

// The box at the top of the network list that says what keeps traffic from flowing and offers the
// one action that helps: a spinner while the hub is checked; "Skarvo isn't running" (Open Skarvo
// Studio), "Skarvo isn't on this computer" (Get Skarvo), "Something else holds Skarvo's port",
// "Not available on this device yet" (Open Skarvo Studio, only when the studio is installed), and
// "Couldn't reach the device" (Try Again). While the session waits for an app and has no rows yet,
// it says so and, when the session has a guide for the app in front, shows how to add the SDK with
// a copyable step. Nothing shows once traffic flows. The session's note, when there is one, stands
// under whatever the box shows, as a red line.
//
//   auto* box = new NetworkStateView(session, SkarvoLinks::live(), parent);
//
// It reads the session and calls only its retry(); every other action leaves the app. Main thread
// only.

#include "App/Panels/Network/AppGuide.h"
#include "App/Panels/Network/NetworkSession.h"
#include "App/Panels/Network/Views/SkarvoLinks.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace obrisk {

class HudMessage;
class WidgetMotion;

class NetworkStateView final : public QWidget {
public:
    static constexpr char footer[] = "Obrisk never adds an SDK to your app.";

    NetworkStateView(std::shared_ptr<NetworkSession> session, SkarvoLinks links, QWidget* parent = nullptr);

    struct Message {
        std::string title;
        std::string text;
        enum class Action { none, openStudio, getSkarvo, retry } action = Action::none;

        friend bool operator==(const Message&, const Message&) = default;
    };
    // The message box for a state, none for the spinner and the states that show nothing (and the
    // waiting box, which `waitingText` words).
    static std::optional<Message> message(const NetworkSession::State& state, bool studioInstalled);
    static std::string waitingText(DeviceKind kind);
    static std::string guideTitle(AppGuide::Stack stack);
    static std::string guideAdvice(AppGuide::Stack stack);

    // What shows now, for the tests.
    QLabel* titleLabel() const { return title_; }
    QLabel* textLabel() const { return text_; }
    QAbstractButton* actionButton() const { return action_; }
    QWidget* spinner() const { return spinner_; }
    QWidget* guideBox() const { return guide_; }
    QLabel* guideTitleLabel() const { return guideTitle_; }
    QLabel* packageLabel() const { return package_; }
    QLabel* relayLabel() const { return relay_; }
    QLabel* adviceLabel() const { return advice_; }
    QLabel* snippetLabel() const { return snippet_; }
    QAbstractButton* copyButton() const { return copy_; }
    HudMessage* noteLine() const { return note_; }
    bool showsNote() const;
    bool copied() const { return copied_; }
    // Whether anything but the note shows.
    bool showsContent() const { return content_ != nullptr; }

private:
    struct Shown {
        NetworkSession::State state;
        bool rowsEmpty = true;
        std::optional<AppGuide> guide;

        friend bool operator==(const Shown&, const Shown&) = default;
    };

    void refresh();
    void rebuild(const Shown& shown);
    QWidget* messageBox(const std::string& title, const std::string& text, Message::Action action,
                        QWidget* parent);
    QWidget* waitingBox(const std::optional<AppGuide>& guide);
    // The guide under the waiting box: a new one comes up from below and the old one goes down.
    void placeGuide(const std::optional<AppGuide>& guide, bool animated);
    // A picture of `widget` fading where it stood while it moves `distance` points along y.
    void leave(QWidget* widget, double distance);
    QWidget* makeGuideBox(const AppGuide& guide, QWidget* parent);
    void copySnippet(const std::string& snippet);
    void showCopied();
    void showNote();

    std::shared_ptr<NetworkSession> session_;
    SkarvoLinks links_;
    QVBoxLayout* column_ = nullptr;
    std::optional<Shown> shown_;
    bool rowsEmpty_ = true;
    bool copied_ = false;
    QWidget* content_ = nullptr;
    WidgetMotion* contentMotion_ = nullptr;
    QWidget* waiting_ = nullptr; // the waiting box while it is the content
    QVBoxLayout* waitingColumn_ = nullptr;
    QWidget* guideHolder_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* text_ = nullptr;
    QAbstractButton* action_ = nullptr;
    QWidget* spinner_ = nullptr;
    QWidget* guide_ = nullptr;
    QLabel* guideTitle_ = nullptr;
    QLabel* package_ = nullptr;
    QLabel* relay_ = nullptr;
    QLabel* advice_ = nullptr;
    QLabel* snippet_ = nullptr;
    QAbstractButton* copy_ = nullptr;
    HudMessage* note_ = nullptr;
    WidgetMotion* noteMotion_ = nullptr;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
