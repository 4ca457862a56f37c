/*
 * Checks tables of inputs against exact results for the locale helpers, which turn a
 * strftime-style date format into a field order plus printf format, and for the clock text.
 */
#include "shell/locale_format.h"

#include <gtest/gtest.h>

#include "shell/clock_text.h"

namespace {

// Order 0 is month first, 1 day first, 2 year first; formats not matched, such as %D, %e or a
// trailing %a, also give 2, with slashes.
TEST(LocaleFormat, DateFormats) {
    const struct {
        const char* format;
        int order;
        const char* dateFormat;
    } cases[] = {
        {"%m/%d/%y", 0, "%02d/%02d/%02d"}, {"%d.%m.%Y", 1, "%02d.%02d.%02d"},
        {"%Y-%m-%d", 2, "%02d-%02d-%02d"}, {"%D", 2, "%02d/%02d/%02d"},
        {"%e/%m/%y", 2, "%02d/%02d/%02d"}, {"%d/%m/%y %a", 2, "%02d/%02d/%02d"},
        {"", 2, "%02d/%02d/%02d"},
    };
    for (const auto& c : cases) {
        int order = -1;
        // Exactly fits "%02d/%02d/%02d": 14 characters and the terminating NUL.
        char format[15];
        ParseDateFormat(c.format, &order, format);
        EXPECT_EQ(order, c.order) << c.format;
        EXPECT_STREQ(format, c.dateFormat) << c.format;
    }
}

TEST(LocaleFormat, FirstCharacter) {
    EXPECT_EQ(FirstCharacterOf("", ','), ',');
    EXPECT_EQ(FirstCharacterOf(nullptr, ','), ',');
    EXPECT_EQ(FirstCharacterOf(".", ','), '.');
    EXPECT_EQ(FirstCharacterOf("\xe2\x80\xaf", ','), 0x202F);  // narrow no-break space
}

// Even seconds show the colon and odd ones a blank: 13:05:08 gives " 1:05p", 13:05:07 " 1 05p".
TEST(ClockText, TwelveAndTwentyFourHours) {
    const struct {
        int hour, minute, second, mode;
        const char* text;
    } cases[] = {
        {13, 5, 7, 12, " 1 05p"},  {13, 5, 8, 12, " 1:05p"},  {0, 30, 0, 12, "12:30a"},
        {12, 0, 0, 12, "12:00p"},  {11, 59, 1, 12, "11 59a"}, {9, 15, 0, 24, " 9:15"},
        {23, 59, 59, 24, "23 59"}, {0, 0, 0, 24, " 0:00"},
    };
    for (const auto& c : cases) {
        char text[8];
        FormatClockText(c.hour, c.minute, c.second, c.mode, text);
        EXPECT_STREQ(text, c.text) << c.hour << ":" << c.minute << ":" << c.second << " mode " << c.mode;
    }
}

}  // namespace
