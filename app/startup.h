#pragma once

#include <QStringList>

// Bringing the shared services up before the first window, and down after the last.
namespace startup {

// `arguments` are the program's arguments without its own path.
void StartUp(const QStringList &arguments);
void ShutDown();

} // namespace startup
