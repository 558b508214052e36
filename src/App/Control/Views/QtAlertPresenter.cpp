#include "App/Control/Views/QtAlertPresenter.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>

namespace obrisk {

namespace qtalert_detail {

// A dialog whose window-manager close and Escape answer with its first button.
class AlertDialog final : public QDialog {
public:
    explicit AlertDialog(AlertPresenter::Pressed pressed) : pressed_(std::move(pressed)) { }

    void press(std::size_t button) {
        if (answered_) {
            return;
        }
        answered_ = true;
        pressed_(button);
    }

protected:
    void reject() override { press(0); }

private:
    AlertPresenter::Pressed pressed_;
    bool answered_ = false;
};

class MenuItem final : public CheckMenuItem {
public:
    explicit MenuItem(QAction* action) : action_(action) { }
    bool isChecked() const override { return action_ && action_->isChecked(); }
    void setChecked(bool checked) override {
        if (action_) {
            action_->setChecked(checked);
        }
    }

private:
    QPointer<QAction> action_;
};

} // namespace qtalert_detail

struct QtAlertPresenter::Impl {
    QPointer<QMenuBar> menuBar;
    std::map<std::string, QPointer<qtalert_detail::AlertDialog>, std::less<>> open;
};

QtAlertPresenter::QtAlertPresenter(QMenuBar* menuBar) : impl_(std::make_unique<Impl>()) {
    impl_->menuBar = menuBar;
}

QtAlertPresenter::~QtAlertPresenter() {
    for (auto& [id, dialog] : impl_->open) {
        delete dialog.data();
    }
}

void QtAlertPresenter::show(AlertRequest alert, Pressed pressed) {
    auto* dialog = new qtalert_detail::AlertDialog(std::move(pressed));
    dialog->setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                           Qt::CustomizeWindowHint);
    dialog->setWindowTitle("Obrisk Devices");
    dialog->setModal(false);
    dialog->setObjectName(QString::fromStdString(alert.id));

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);
    auto* title = new QLabel(QString::fromStdString(alert.title));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    title->setTextFormat(Qt::PlainText); // agent-supplied text is shown as it stands
    layout->addWidget(title);
    auto* body = new QLabel(QString::fromStdString(alert.body));
    body->setWordWrap(true);
    body->setTextFormat(Qt::PlainText);
    layout->addWidget(body);

    auto* row = new QHBoxLayout();
    row->addStretch(1);
    for (std::size_t index = 0; index < alert.buttons.size(); ++index) {
        auto* button = new QPushButton(QString::fromStdString(alert.buttons[index]));
        button->setObjectName(QString::fromStdString(alert.buttons[index]));
        if (index == 0) {
            button->setDefault(true);
            button->setAutoDefault(true);
        }
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, index] { dialog->press(index); });
        row->addWidget(button);
    }
    layout->addLayout(row);
    dialog->setMinimumWidth(420);

    impl_->open[alert.id] = dialog;
    if (alert.behindOtherWindows) {
        dialog->setAttribute(Qt::WA_ShowWithoutActivating);
        dialog->show();
        dialog->lower();
    } else {
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    }
}

void QtAlertPresenter::close(const std::string& id) {
    auto found = impl_->open.find(id);
    if (found == impl_->open.end()) {
        return;
    }
    QPointer<qtalert_detail::AlertDialog> dialog = found->second;
    impl_->open.erase(found);
    if (dialog) {
        dialog->hide();
        // It may be closing from inside one of its own buttons.
        dialog->deleteLater();
    }
}

QWidget* QtAlertPresenter::window(const std::string& id) const {
    auto found = impl_->open.find(id);
    return found == impl_->open.end() ? nullptr : found->second.data();
}

void QtAlertPresenter::setMenuBar(QMenuBar* menuBar) {
    impl_->menuBar = menuBar;
}

std::shared_ptr<CheckMenuItem> QtAlertPresenter::addMenuItem(std::string title, bool checked,
                                                             std::function<void()> chosen) {
    if (!impl_->menuBar) {
        return nullptr;
    }
    QList<QAction*> menus = impl_->menuBar->actions();
    if (menus.isEmpty() || !menus.last()->menu()) {
        return nullptr;
    }
    QAction* action = menus.last()->menu()->addAction(QString::fromStdString(title));
    action->setCheckable(true);
    action->setChecked(checked);
    QObject::connect(action, &QAction::triggered, action, [action, chosen = std::move(chosen)](bool) {
        // The check mark follows the setting once it has changed, not the click.
        action->setChecked(!action->isChecked());
        chosen();
    });
    return std::make_shared<qtalert_detail::MenuItem>(action);
}

} // namespace obrisk
