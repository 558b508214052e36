#include "App/Kit/DeviceDialog.h"

#include "App/Kit/ShellStyle.h"

#include <QCloseEvent>
#include <QVBoxLayout>
#include <QWidget>

namespace obrisk {

namespace devicedialog_detail {

bool& selfTest() {
    static bool running = false;
    return running;
}

// The panel: a window of its own, kept above the window it belongs to; closing it is the person's
// answer, which the dialog turns into clearing its flag.
class DialogPanel : public QWidget {
public:
    DialogPanel(QWidget* owner, std::function<void()> closed)
        : QWidget(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
          closed_(std::move(closed)) {
        setObjectName(QStringLiteral("DeviceDialogPanel"));
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, ShellStyle::windowBackground());
        setPalette(colours);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        // The panel always takes its content's fitting size, also when the content grows.
        column->setSizeConstraint(QLayout::SetFixedSize);
    }

    // Our own closing (the flag was cleared) must not report back as the person's.
    void closeQuietly() {
        closed_ = nullptr;
        hide();
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (auto closed = std::exchange(closed_, nullptr)) {
            closed();
        }
    }

private:
    std::function<void()> closed_;
};

} // namespace devicedialog_detail

DeviceDialog::DeviceDialog(QString title, Observable<bool>& isPresented, Content content, QWidget* anchor)
    : QObject(anchor), title_(std::move(title)), isPresented_(isPresented), makeContent_(std::move(content)),
      anchor_(anchor) {
    watch_ = isPresented_.observe([this](const bool& shown) {
        if (shown) {
            present();
        } else {
            close();
        }
    });
    if (isPresented_.get()) {
        present();
    }
}

DeviceDialog::~DeviceDialog() {
    watch_.reset();
    close();
}

void DeviceDialog::present() {
    if (panel_ || !anchor_) {
        return;
    }
    QWidget* owner = anchor_->window();
    auto* panel = new devicedialog_detail::DialogPanel(owner, [this] { closedByPerson(); });
    panel->setWindowTitle(title_);
    panel_ = panel;
    dismissal_ = std::make_shared<DeviceDialogDismissal>();
    dismissal_->action = [this] { isPresented_.set(false); };
    content_ = makeContent_(dismissal_);
    panel->layout()->addWidget(content_);
    panel->adjustSize();
    QPointF centre = QRectF(owner->geometry()).center();
    // Placed by its content area, as the owner's geometry is, so the frames do not shift it.
    panel->setGeometry(qRound(centre.x() - panel->width() / 2.0), qRound(centre.y() - panel->height() / 2.0),
                       panel->width(), panel->height());
    // A self-test works behind the person's windows and never takes their keyboard.
    if (devicedialog_detail::selfTest()) {
        panel->setAttribute(Qt::WA_ShowWithoutActivating);
        panel->show();
        panel->lower();
        return;
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void DeviceDialog::setSelfTest(bool selfTest) {
    devicedialog_detail::selfTest() = selfTest;
}

void DeviceDialog::close() {
    if (dismissal_) {
        dismissal_->action = nullptr;
        dismissal_.reset();
    }
    if (auto* panel = static_cast<devicedialog_detail::DialogPanel*>(panel_.data())) {
        panel_ = nullptr;
        content_ = nullptr;
        panel->closeQuietly();
        panel->deleteLater();
    }
}

void DeviceDialog::closedByPerson() {
    // Clearing the flag closes the panel through the observer, as any other clearing does.
    if (isPresented_.get()) {
        isPresented_.set(false);
    } else {
        close();
    }
}

} // namespace obrisk
