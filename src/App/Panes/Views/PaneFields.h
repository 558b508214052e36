#pragma once

// The panes' input controls, all drawn as the same 26-point rounded box with the shared fills and
// hairline:
// - PaneField: a one-line field, or one that grows from its least to its most lines, with an
//   optional search look (a magnifying glass, and a clear button while there is text), an inline
//   error under it, and a focus the caller can give and learn about;
// - PaneDropdown: a button showing the current value that opens a menu of choices with a check mark
//   at the chosen one;
// - PaneOptionsOf<Value>: a drop-down made from (value, label) pairs.
//
//   auto* name = new PaneField({.placeholder = QStringLiteral("Name")}, parent);
//   name->onTextChanged = [&](const QString& text) { draft.name = text; };
//   name->setError(QStringLiteral("A name is needed."));
//
// Main thread only.

#include "App/Kit/Look/PaneControlLook.h"
#include "App/Panes/PaneControlRules.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;

namespace obrisk {

class WidgetMotion;

class PaneField : public QWidget {
public:
    enum class Kind { text, search };

    struct Options {
        QString placeholder;
        Kind kind = Kind::text;
        bool vertical = false; // grows onto more lines instead of scrolling sideways
        int minLines = 1;
        int maxLines = 1;
        bool monospaced = false;
        QString label{}; // the accessible name; the placeholder when empty
    };

    explicit PaneField(Options options, QWidget* parent = nullptr);

    QString text() const;
    // The caller's value; the field shows it without calling onTextChanged.
    void setText(const QString& text);
    std::function<void(const QString&)> onTextChanged;
    // Another placeholder and accessible name (the placeholder when `label` is empty), for a field
    // that edits one record after another.
    void setPlaceholder(const QString& placeholder, const QString& label = QString());
    // Return in the field.
    std::function<void()> onSubmit;

    // Shown verbatim under the box in red; the box takes a red outline.
    void setError(std::optional<QString> error);
    std::optional<QString> error() const { return error_; }

    // The caller's side of the focus: giving true focuses the field, false takes the focus away; a
    // focus change by the person (a click, Escape) is reported through onFocusChange.
    void setFocused(bool focused);
    bool isFocused() const;
    std::function<void(bool)> onFocusChange;

    void setPreview(std::optional<ControlPreview> preview);
    PaneBoxLook look() const;

    QWidget* editor() const;
    QAbstractButton* clearButton() const { return clear_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QWidget* box() const { return box_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void textEdited();
    void fitLines();
    void refresh();

    Options options_;
    QWidget* box_ = nullptr;
    QLineEdit* line_ = nullptr;
    QPlainTextEdit* lines_ = nullptr;
    QAbstractButton* clear_ = nullptr;
    WidgetMotion* clearMotion_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    WidgetMotion* errorMotion_ = nullptr;
    std::optional<QString> error_;
    std::optional<ControlPreview> preview_;
    bool hovering_ = false;
    bool settingText_ = false;
};

class PaneDropdown : public QAbstractButton {
public:
    struct Choice {
        QString title;
        bool chosen = false;
        QString section{}; // the heading of a section of the menu this item begins; empty: none
    };

    explicit PaneDropdown(QWidget* parent = nullptr);

    // The text of the closed control and the menu's items, in order.
    void setChoices(const QString& valueText, std::vector<Choice> choices);
    QString valueText() const { return text(); }
    // The value as the closed control draws it at its width now (shortened in the middle when it
    // does not fit).
    QString shownText() const;
    // What assistive technology calls the control whatever it shows (else its value names it); the
    // value is then its description.
    void setAccessibleLabel(const QString& label);
    // The person chose the item at `index`.
    std::function<void(std::size_t)> onChoose;
    void setPreview(std::optional<ControlPreview> preview);
    PaneBoxLook look() const;
    // The menu as it opens (built when it opens, so no item deletes itself while it is clicked).
    QMenu* buildMenu();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void open();

    QString label_;
    std::vector<Choice> choices_;
    std::optional<ControlPreview> preview_;
    bool hovering_ = false;
    QMenu* menu_ = nullptr;
};

// A drop-down over (value, label) pairs: the button reads the label of the first pair equal to the
// selection (empty when none is); choosing an item selects its value.
template <class Value>
class PaneOptionsOf : public PaneDropdown {
public:
    PaneOptionsOf(std::vector<std::pair<Value, QString>> options, QWidget* parent = nullptr)
        : PaneDropdown(parent), options_(std::move(options)) {
        onChoose = [this](std::size_t index) {
            setSelection(options_[index].first);
            if (onSelect) {
                onSelect(options_[index].first);
            }
        };
    }

    // New choices; the selection is set again after.
    void setOptions(std::vector<std::pair<Value, QString>> options) { options_ = std::move(options); }
    void setSelection(const Value& selection) {
        // Of pairs with equal values only the first counts as chosen.
        std::optional<std::size_t> chosen;
        std::vector<Choice> choices;
        for (std::size_t i = 0; i < options_.size(); ++i) {
            if (!chosen && options_[i].first == selection) {
                chosen = i;
            }
            choices.push_back({options_[i].second, chosen == i});
        }
        setChoices(PaneChoice::label(options_, selection), std::move(choices));
    }
    std::function<void(const Value&)> onSelect;

private:
    std::vector<std::pair<Value, QString>> options_;
};

} // namespace obrisk
