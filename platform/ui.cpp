#include "platform/ui.h"

#include <cstdio>

namespace platform {

namespace {

class ConsoleUi : public UserInterface
{
public:
    void showError(const QString &text) override
    {
        std::fprintf(stderr, "FEIL: %s\n", qUtf8Printable(text));
    }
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

UserInterface &ui()
{
    return *current;
}

void setUi(UserInterface *userInterface)
{
    current = userInterface ? userInterface : &consoleUi;
}

} // namespace platform
