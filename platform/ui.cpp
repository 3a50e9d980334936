/*
 * Holds the current UserInterface, which by default is a console one that prints errors and
 * declines every dialog, together with the printError that both use.
 */
#include "platform/ui.h"

#include <cstdio>

namespace platform {

namespace {

class ConsoleUi : public UserInterface
{
public:
    void showError(const QString &text) override { printError(text); }
    void beginWaitCursor() override { }
    void endWaitCursor() override { }
    std::optional<QString> selectDirectory(const QString &, const QString &) override
    {
        return std::nullopt;
    }
};

ConsoleUi consoleUi;
UserInterface *current = &consoleUi;

} // namespace

void printError(const QString &text)
{
    // A text that already begins with the caption is not given a second one.
    const char *caption = text.startsWith(u"FEIL:") ? "" : "FEIL: ";
    std::fprintf(stderr, "%s%s\n", caption, qUtf8Printable(text));
}

UserInterface &ui()
{
    return *current;
}

void setUi(UserInterface *userInterface)
{
    // Null restores the console fallback, so ui() always has an object to return.
    current = userInterface ? userInterface : &consoleUi;
}

} // namespace platform
