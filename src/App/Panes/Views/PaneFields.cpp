#include "App/Panes/Views/PaneFields.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/Views/PaneSections.h"

#include <QActionGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace obrisk {

namespace panefields_detail {

// The field's rounded box; the owner tells it how to look.
class FieldBox : public QWidget {
public:
    using QWidget::QWidget;
    std::function<PaneBoxLook()> look;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        PaneBoxLook now = look();
        ShellStyle::paintControlBox(painter, QRectF(rect()), controlRadius, ShellStyle::colour(now.fill),
                                    ShellStyle::colour(now.outline), now.outlineWidth);
    }
};

// A symbol on its own: the glass of a search field and the clear button.
class SymbolButton : public QAbstractButton {
public:
    SymbolButton(QString symbol, double size, QWidget* parent)
        : QAbstractButton(parent), symbol_(std::move(symbol)) {
        setFixedSize(static_cast<int>(size) + 2, static_cast<int>(size) + 2);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Symbols::paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), symbol_, ShellStyle::tertiary(), 1.2);
    }

private:
    QString symbol_;
};

QFont editorFont(bool monospaced) {
    return monospaced ? ShellStyle::monospacedDigits(12) : ShellStyle::font(12);
}

QPalette editorPalette(QPalette palette) {
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, ShellStyle::primary());
    palette.setColor(QPalette::PlaceholderText, ShellStyle::tertiary());
    return palette;
}

} // namespace panefields_detail

PaneField::PaneField(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
    using namespace panefields_detail;
    options_.minLines = std::max(1, options_.minLines);
    options_.maxLines = std::max(options_.minLines, options_.maxLines);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);

    auto* box = new FieldBox(this);
    box->look = [this] { return look(); };
    box->setMinimumHeight(static_cast<int>(controlHeight));
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    box->setAttribute(Qt::WA_Hover);
    box->installEventFilter(this);
    box_ = box;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(8, options_.vertical ? 4 : 0, 8, options_.vertical ? 4 : 0);
    row->setSpacing(6);
    if (options_.kind == Kind::search) {
        auto* glass = new SymbolButton(QStringLiteral("magnifyingglass"), 11, box);
        glass->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(glass);
    }
    QString name = options_.label.isEmpty() ? options_.placeholder : options_.label;
    QWidget* editor = nullptr;
    if (options_.vertical) {
        lines_ = new QPlainTextEdit(box);
        lines_->setPlaceholderText(options_.placeholder);
        lines_->setFrameShape(QFrame::NoFrame);
        lines_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        lines_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        lines_->setTabChangesFocus(true);
        lines_->document()->setDocumentMargin(0);
        connect(lines_, &QPlainTextEdit::textChanged, this, [this] {
            fitLines();
            textEdited();
        });
        editor = lines_;
    } else {
        line_ = new QLineEdit(box);
        line_->setPlaceholderText(options_.placeholder);
        line_->setFrame(false);
        connect(line_, &QLineEdit::textChanged, this, [this] { textEdited(); });
        connect(line_, &QLineEdit::returnPressed, this, [this] {
            if (onSubmit) {
                onSubmit();
            }
        });
        editor = line_;
    }
    editor->setFont(editorFont(options_.monospaced));
    editor->setPalette(editorPalette(editor->palette()));
    editor->setAutoFillBackground(false);
    editor->setAccessibleName(name);
    editor->installEventFilter(this);
    row->addWidget(editor, 1);
    if (options_.kind == Kind::search) {
        clear_ = new SymbolButton(QStringLiteral("xmark.circle.fill"), 12, box);
        clear_->setToolTip(QStringLiteral("Clear"));
        clear_->setAccessibleName(QStringLiteral("Clear"));
        clear_->setCursor(Qt::ArrowCursor);
        clear_->hide();
        clearMotion_ = new WidgetMotion(clear_, StageMotion::gentle, StageMotion::fade, this);
        connect(clear_, &QAbstractButton::clicked, this, [this] {
            setText(QString());
            if (onTextChanged) {
                onTextChanged(QString());
            }
        });
        row->addWidget(clear_);
    }
    column->addWidget(box);

    errorLabel_ = new QLabel(this);
    errorLabel_->setWordWrap(true);
    errorLabel_->setFont(ShellStyle::font(11));
    colourText(errorLabel_, ShellStyle::red());
    errorLabel_->hide();
    errorMotion_ = new WidgetMotion(errorLabel_, StageMotion::gentle, StageMotion::fade, this);
    column->addWidget(errorLabel_);
    column->addStretch(1);
    fitLines();
}

QWidget* PaneField::editor() const {
    return line_ != nullptr ? static_cast<QWidget*>(line_) : static_cast<QWidget*>(lines_);
}

QString PaneField::text() const {
    return line_ != nullptr ? line_->text() : lines_->toPlainText();
}

void PaneField::setText(const QString& text) {
    if (text == this->text()) {
        return;
    }
    settingText_ = true;
    if (line_ != nullptr) {
        line_->setText(text);
    } else {
        lines_->setPlainText(text);
    }
    settingText_ = false;
    refresh();
}

void PaneField::setPlaceholder(const QString& placeholder, const QString& label) {
    options_.placeholder = placeholder;
    options_.label = label;
    if (line_ != nullptr) {
        line_->setPlaceholderText(placeholder);
    } else {
        lines_->setPlaceholderText(placeholder);
    }
    editor()->setAccessibleName(label.isEmpty() ? placeholder : label);
}

void PaneField::textEdited() {
    refresh();
    if (!settingText_ && onTextChanged) {
        onTextChanged(text());
    }
}

void PaneField::refresh() {
    if (clearMotion_ != nullptr) {
        clearMotion_->setShown(!text().isEmpty());
    }
    box_->update();
}

void PaneField::fitLines() {
    if (lines_ == nullptr) {
        return;
    }
    // From the least lines, growing with the text up to the most; the box adds its 4-point margins.
    QFontMetrics metrics(lines_->font());
    int wrapped = 0;
    for (QTextBlock block = lines_->document()->begin(); block.isValid(); block = block.next()) {
        wrapped += std::max(1, block.layout() != nullptr ? block.layout()->lineCount() : 1);
    }
    int shown = std::clamp(wrapped, options_.minLines, options_.maxLines);
    lines_->setFixedHeight(shown * metrics.lineSpacing() + 4);
}

void PaneField::setError(std::optional<QString> error) {
    if (error == error_) {
        return;
    }
    error_ = std::move(error);
    if (error_) {
        errorLabel_->setText(*error_);
    }
    errorMotion_->setShown(error_.has_value());
    box_->update();
}

void PaneField::setFocused(bool focused) {
    if (focused == isFocused()) {
        return;
    }
    if (focused) {
        editor()->setFocus(Qt::OtherFocusReason);
    } else {
        editor()->clearFocus();
    }
}

bool PaneField::isFocused() const {
    return editor()->hasFocus();
}

void PaneField::setPreview(std::optional<ControlPreview> preview) {
    preview_ = preview;
    box_->update();
}

PaneBoxLook PaneField::look() const {
    return PaneBoxLook::field({.enabled = isEnabled(),
                               .hovering = hovering_,
                               .focused = isFocused(),
                               .hasError = error_.has_value(),
                               .preview = preview_});
}

bool PaneField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == box_) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
            hovering_ = event->type() == QEvent::Enter;
            box_->update();
        }
        return false;
    }
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
        box_->update();
        bool focused = event->type() == QEvent::FocusIn;
        if (onFocusChange) {
            onFocusChange(focused);
        }
        break;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            editor()->clearFocus();
            return true;
        }
        bool submit = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (submit && lines_ != nullptr && !(key->modifiers() & Qt::ShiftModifier)) {
            if (onSubmit) {
                onSubmit();
            }
            return true;
        }
        break;
    }
    case QEvent::Resize:
        fitLines();
        break;
    default:
        break;
    }
    return false;
}

void PaneField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        setOpacity(this, isEnabled() ? 1.0 : disabledControlOpacity);
        box_->update();
    }
}

PaneDropdown::PaneDropdown(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(static_cast<int>(controlHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { open(); });
}

void PaneDropdown::setChoices(const QString& valueText, std::vector<Choice> choices) {
    setText(valueText);
    setAccessibleName(label_.isEmpty() ? valueText : label_);
    setAccessibleDescription(label_.isEmpty() ? QString() : valueText);
    choices_ = std::move(choices);
    update();
}

void PaneDropdown::setAccessibleLabel(const QString& label) {
    label_ = label;
    setAccessibleName(label_.isEmpty() ? text() : label_);
    setAccessibleDescription(label_.isEmpty() ? QString() : text());
}

void PaneDropdown::setPreview(std::optional<ControlPreview> preview) {
    preview_ = preview;
    update();
}

PaneBoxLook PaneDropdown::look() const {
    return PaneBoxLook::dropdown({.enabled = isEnabled(), .hovering = hovering_, .preview = preview_});
}

QMenu* PaneDropdown::buildMenu() {
    delete menu_;
    menu_ = new QMenu(this);
    auto* group = new QActionGroup(menu_);
    for (std::size_t i = 0; i < choices_.size(); ++i) {
        if (!choices_[i].section.isEmpty()) {
            menu_->addSection(choices_[i].section);
        }
        QAction* item = menu_->addAction(choices_[i].title);
        item->setCheckable(true);
        item->setChecked(choices_[i].chosen);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, i] {
            if (onChoose) {
                onChoose(i);
            }
        });
    }
    return menu_;
}

void PaneDropdown::open() {
    QMenu* menu = buildMenu();
    menu->popup(mapToGlobal(QPoint(0, height())));
}

QSize PaneDropdown::sizeHint() const {
    QFontMetrics metrics(ShellStyle::font(12));
    // The advance is rounded, and the drawn run may be a fraction wider: a pixel to spare each side
    // keeps a short value ("16") from being drawn as an ellipsis.
    return {std::min(220, metrics.horizontalAdvance(text()) + 2 + 8 + 6 + 9 + 8),
            static_cast<int>(controlHeight)};
}

void PaneDropdown::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    PaneBoxLook now = look();
    painter.setOpacity(now.opacity);
    ShellStyle::paintControlBox(painter, QRectF(rect()), controlRadius, ShellStyle::colour(now.fill),
                                ShellStyle::colour(now.outline), now.outlineWidth);
    QRectF chevron(width() - 8 - 9, (height() - 9) / 2.0, 9, 9);
    Symbols::paint(painter, chevron, QStringLiteral("chevron.down"), ShellStyle::secondary(), 1.4);
    QRectF value(8, 0, chevron.left() - 6 - 8, height());
    painter.setFont(ShellStyle::font(12));
    painter.setPen(ShellStyle::primary());
    painter.drawText(value, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

QString PaneDropdown::shownText() const {
    const int room = width() - 8 - 9 - 6 - 8;
    return QFontMetrics(ShellStyle::font(12)).elidedText(text(), Qt::ElideMiddle, room);
}

void PaneDropdown::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    update();
}

void PaneDropdown::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

void PaneDropdown::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
}

} // namespace obrisk
