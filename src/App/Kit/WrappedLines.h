#pragma once

// The lines a text takes when the toolkit wraps it at a width, at most so many of them: the last one
// shown holds the rest of the text cut with an ellipsis where it no longer fits.
//
//   auto lines = wrappedLines(text, font, 200, 2);   // {"first line ", "second line and th…"}
//
// Main thread only (it lays text out with the toolkit's fonts).

#include <QFont>
#include <QString>
#include <QTextOption>

#include <vector>

namespace obrisk {

struct LineWrap {
    QTextOption::WrapMode mode = QTextOption::WordWrap;
    // Trims each line and folds the runs of blanks of the cut rest, as a label shows it; otherwise
    // the lines are the text's own pieces, which join back into what they show of it.
    bool tidy = true;
};

std::vector<QString> wrappedLines(const QString& text, const QFont& font, int width, int maxLines,
                                  LineWrap wrap = {});

} // namespace obrisk
