#pragma once

// A labelled value of the guest sections: the label at the left, cut in the middle when the row is
// too narrow for it, and the value at the right, always whole. The labels are names the guest
// reports (threads, processes), so they are drawn as they are, never read as markup.
//
//   GuestValueRow::replace(rows, column, parent, {{"Guest RAM", "2.00 GiB"}});   // after a new report
//
// Main thread only.

#include <QString>
#include <QWidget>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace obrisk {

// A text of the sections' rules as the toolkit takes it.
inline QString guestText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

class GuestValueRow : public QWidget {
public:
    GuestValueRow(const QString& label, const QString& value, QWidget* parent = nullptr);

    // One row per (label, value) in place of `rows`, added to `column` (whose widget is `parent`).
    static void replace(std::vector<GuestValueRow*>& rows, QVBoxLayout* column, QWidget* parent,
                        const std::vector<std::pair<QString, QString>>& values);

    const QString& label() const { return label_; }
    const QString& value() const { return value_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    QString value_;
};

} // namespace obrisk
