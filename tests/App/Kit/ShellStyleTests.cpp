// The kit's fonts as they measure on screen.

#include "App/Kit/ShellStyle.h"
#include "QtTestApp.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>

namespace obrisk {

// Counters, sizes and timers line their digits up, while the words and spaces beside them keep the
// text font's widths: "29 KB" must not read as "29  KB", nor a label widen for its letters.
TEST(ShellStyle, MonospacedDigitsLineUpTheDigitsAndKeepTheTextsSpacing) {
    test::qtApplication();
    for (double size : {9.0, 11.0, 12.0}) {
        for (QFont::Weight weight : {QFont::Normal, QFont::Medium, QFont::DemiBold}) {
            const QFontMetricsF digits(ShellStyle::monospacedDigits(size, weight));
            const QFontMetricsF text(ShellStyle::font(size, weight));
            const double zero = digits.horizontalAdvance(QLatin1Char('0'));
            for (char digit = '1'; digit <= '9'; ++digit) {
                EXPECT_DOUBLE_EQ(digits.horizontalAdvance(QLatin1Char(digit)), zero) << size << " " << digit;
            }
            EXPECT_DOUBLE_EQ(digits.horizontalAdvance(QLatin1Char(' ')),
                             text.horizontalAdvance(QLatin1Char(' ')))
                << "a space as wide as the text's at " << size;
            EXPECT_LT(digits.horizontalAdvance(QLatin1Char(' ')), 0.6 * zero) << size;
            EXPECT_DOUBLE_EQ(digits.horizontalAdvance(QStringLiteral("KB")),
                             text.horizontalAdvance(QStringLiteral("KB")))
                << size;
        }
    }
}

} // namespace obrisk
