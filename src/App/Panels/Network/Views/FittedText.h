#pragma once

// Read-only, selectable text that wraps anywhere (a URL or a token has no spaces to wrap at) and is
// exactly as tall as its lines at its width: the URL, the headers and the bodies of a request's
// detail. Each block is appended with a font and a colour of its own, so a header section is one
// widget however many headers it holds.
//
//   auto* url = new FittedText(parent);
//   url->addBlock(QString::fromStdString(record.url), ShellStyle::font(11), ShellStyle::primary());
//
// Main thread only.

#include <QTextEdit>

namespace obrisk {

class FittedText final : public QTextEdit {
public:
    explicit FittedText(QWidget* parent = nullptr);

    void addBlock(const QString& text, const QFont& font, const QColor& colour);
    // The blocks' texts in order, for reading back.
    QStringList blocks() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    bool empty_ = true;
};

} // namespace obrisk
