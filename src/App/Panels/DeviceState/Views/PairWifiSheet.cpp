#include "App/Panels/DeviceState/Views/PairWifiSheet.h"

#include "App/Kit/DeviceDialog.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/DeviceState/Views/PaneLineField.h"
#include "App/Panels/DeviceState/Views/ViewText.h"

#include <algorithm>

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace obrisk {

namespace {

QLabel* headingLabel(std::string_view text, QWidget* parent) {
    auto* label = new QLabel(viewText(text), parent);
    label->setFont(ShellStyle::font(17, QFont::DemiBold));
    label->setAccessibleDescription(QStringLiteral("heading"));
    return label;
}

// The callout style: 12 px, secondary, wrapping onto as many lines as it needs.
QLabel* calloutLabel(std::string_view text, QWidget* parent) {
    auto* label = new QLabel(viewText(text), parent);
    label->setFont(ShellStyle::font(12));
    label->setWordWrap(true);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, ShellStyle::secondary());
    label->setPalette(colours);
    return label;
}

} // namespace

PairWifiSheet::PairWifiSheet(Executor main, Options options, std::shared_ptr<DeviceDialogDismissal> dialog,
                             QWidget* parent)
    : QWidget(parent), dialog_(std::move(dialog)), showsAndroid_(options.showsAndroid) {
    setObjectName(QStringLiteral("PairWifiSheet"));
    setFixedWidth(sheetWidth);
    form_ =
        std::make_shared<WifiPairing>(std::move(main), std::move(options.pair), std::move(options.onPaired));
    // The guides and the form scroll, the buttons stay below them: a guide per phone makes the
    // sheet taller than a laptop's screen.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 20);
    outer->setSpacing(16);
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("PairWifiSheetContent"));
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(20, 20, 20, 0);
    column->setSpacing(16);
    guidesBox_ = new QWidget(content_);
    guidesColumn_ = new QVBoxLayout(guidesBox_);
    guidesColumn_->setContentsMargins(0, 0, 0, 0);
    guidesColumn_->setSpacing(16);
    column->addWidget(guidesBox_);
    if (showsAndroid_) {
        auto* divider = new QFrame(content_);
        divider->setFrameShape(QFrame::HLine);
        divider_ = divider;
        column->addWidget(divider_);
        heading_ = headingLabel(WifiPairing::heading(false), content_);
        column->addWidget(heading_);
        column->addWidget(calloutLabel(WifiPairing::instruction, content_));
        address_ = new PaneLineField(viewText(WifiPairing::addressPlaceholder), true, content_);
        address_->setAccessibleName(viewText(WifiPairing::addressLabel));
        code_ = new PaneLineField(viewText(WifiPairing::codePlaceholder), true, content_);
        code_->setAccessibleName(viewText(WifiPairing::codeLabel));
        column->addWidget(address_);
        column->addWidget(code_);
        message_ = calloutLabel("", content_);
        message_->setObjectName(QStringLiteral("PairingMessage"));
        message_->hide();
        column->addWidget(message_);
        messageMotion_ = new WidgetMotion(message_, StageMotion::quick, StageMotion::fade, this);
        connect(address_, &QLineEdit::textEdited, this,
                [this](const QString& text) { form_->address.set(text.toStdString()); });
        connect(code_, &QLineEdit::textEdited, this,
                [this](const QString& text) { form_->code.set(text.toStdString()); });
    } else {
        heading_ = headingLabel(WifiPairing::pairTitle, content_);
        column->addWidget(heading_);
        trust_ = calloutLabel(WifiPairing::trustText, content_);
        column->addWidget(trust_);
    }

    column->addStretch(1);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("PairWifiSheetScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
    scroll_->setWidget(content_);
    outer->addWidget(scroll_, 1);
    setGuides(std::move(options.iphones));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 0, 20, 0);
    buttons->setSpacing(8);
    if (options.onBack) {
        back_ = new PaneButton(QStringLiteral("Back"), PaneButton::Kind::secondary, this);
        connect(back_, &QPushButton::clicked, this, [back = options.onBack] { back(); });
        buttons->addWidget(back_);
    }
    buttons->addStretch(1);
    close_ = new PaneButton(QStringLiteral("Close"), PaneButton::Kind::secondary, this);
    close_->setShortcut(QKeySequence(Qt::Key_Escape));
    // Outside a device dialog there is nothing to close.
    connect(close_, &QPushButton::clicked, this, [this] {
        if (dialog_) {
            (*dialog_)();
        }
    });
    buttons->addWidget(close_);
    if (options.showsAndroid) {
        pair_ = new PaneButton(QStringLiteral("Pair"), PaneButton::Kind::primary, this);
        pair_->setDefault(true);
        connect(pair_, &QPushButton::clicked, this, [this] { form_->pair(); });
        // Return in either field presses Pair, only while it is enabled.
        for (PaneLineField* field : {address_, code_}) {
            connect(field, &QLineEdit::returnPressed, this, [this] {
                if (pair_->isEnabled()) {
                    form_->pair();
                }
            });
        }
        buttons->addWidget(pair_);
        auto changed = [this](const auto&) { refresh(); };
        watches_.push_back(form_->address.observe(changed));
        watches_.push_back(form_->code.observe(changed));
        watches_.push_back(form_->working.observe(changed));
        watches_.push_back(form_->message.observe(changed));
        watches_.push_back(form_->failed.observe(changed));
    }
    outer->addLayout(buttons);
    refresh();
}

PairWifiSheet::~PairWifiSheet() = default;

void PairWifiSheet::setGuides(std::vector<QWidget*> guides) {
    for (QWidget* shown : guides_) {
        guidesColumn_->removeWidget(shown);
        if (std::find(guides.begin(), guides.end(), shown) == guides.end()) {
            shown->hide();
            shown->deleteLater();
        }
    }
    guides_ = std::move(guides);
    for (QWidget* guide : guides_) {
        guide->setParent(guidesBox_);
        guidesColumn_->addWidget(guide);
        guide->show();
    }
    const bool hasPhones = !guides_.empty();
    guidesBox_->setVisible(hasPhones);
    if (showsAndroid_) {
        divider_->setVisible(hasPhones);
        heading_->setText(viewText(WifiPairing::heading(hasPhones)));
    } else {
        // Without the form the sheet explains pairing only while it has no guide to show.
        heading_->setVisible(!hasPhones);
        trust_->setVisible(!hasPhones);
    }
    fitScroll();
}

void PairWifiSheet::fitScroll() {
    const int wanted =
        content_->hasHeightForWidth() ? content_->heightForWidth(sheetWidth) : content_->sizeHint().height();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().height() - reservedHeight : wanted;
    scroll_->setMinimumHeight(std::max(std::min(wanted, room), 160));
}

void PairWifiSheet::refresh() {
    if (!pair_) {
        return;
    }
    pair_->setEnabled(form_->canPair());
    pair_->setLoading(form_->working.get());
    // The message fades in and out; one that goes keeps its words while it fades.
    std::optional<std::string> text = form_->message.get();
    if (text) {
        message_->setText(QString::fromStdString(*text));
    }
    messageMotion_->setShown(text.has_value());
    QPalette colours = message_->palette();
    colours.setColor(QPalette::WindowText, form_->failed.get() ? ShellStyle::red() : ShellStyle::secondary());
    message_->setPalette(colours);
}

} // namespace obrisk
