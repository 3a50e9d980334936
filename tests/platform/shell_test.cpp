/*
 * Checks how splitWindowsArguments turns one parameter string into arguments.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>

using namespace platform;

// Per the cases: blanks and tabs separate, quotes group and vanish even mid-word, a pair of quotes
// gives an empty argument, an unclosed group runs to the end, and a backslash before a closing
// quote stays.
TEST(Shell, ParametersSplitByTheWindowsRule)
{
    const struct
    {
        QString parameters;
        QStringList arguments;
    } cases[] = {
        { "", {} },
        { "   ", {} },
        { "a b\tc", { "a", "b", "c" } },
        { "  a   b  ", { "a", "b" } },
        { "\"C:\\Mine dokumenter\" \"D:\\Kopi\\\" -R -O",
          { "C:\\Mine dokumenter", "D:\\Kopi\\", "-R", "-O" } },
        { "pre\"fix mid\"post x", { "prefix midpost", "x" } },
        { "a \"\" b", { "a", "", "b" } },
        { "\"unclosed group", { "unclosed group" } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(splitWindowsArguments(c.parameters), c.arguments) << qPrintable(c.parameters);
}
