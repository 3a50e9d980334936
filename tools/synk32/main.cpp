// synk32.exe "SOURCE" "TARGET" [-R] [-O] [-C] [-M]: mirrors SOURCE into TARGET; see mirror.h.

#include "tools/synk32/mirror.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Without a window the run speaks through its standard output.
class Console : public synk32::Observer
{
public:
    explicit Console(const synk32::Request &request)
        : m_request(request)
    { }
    void waiting() override
    {
        const QString line = QStringLiteral("\"%1\" -> \"%2\": venter til en annen kjøring av "
                                            "synk32.exe er ferdig")
                                 .arg(m_request.source, m_request.target);
        std::printf("%s\n", line.toLocal8Bit().constData());
        std::fflush(stdout);
    }

private:
    const synk32::Request &m_request;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const synk32::Request request = synk32::parseArguments(app.arguments().mid(1));
    Console console(request);
    synk32::Mirror mirror(request, &console);
    const synk32::Outcome outcome = mirror.run();
    synk32::report(request, outcome);
    return outcome.code;
}
