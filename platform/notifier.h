#pragma once

#include <QString>

#include <functional>

// The desktop's notifications, through the session's notification service on D-Bus.
namespace platform {

struct Notice
{
    QString summary;
    QString body;
    bool critical = false;
    QString actionLabel; // empty: no action
    std::function<void()> action; // run when the user picks the action
};

// Shows the notice through the session's notification service. False when no service answers
// (the caller's log and window still carry everything). With an action, waits up to waitMs for
// the user to pick it or close the notice, running `action` if picked. The action is offered
// only with a wait, and taken back from a notice still shown when the wait ends: nobody would
// be listening for it then.
bool notify(const Notice &notice, int waitMs = 0);

// How long a call to the service may take before the service counts as absent.
inline constexpr int NotifyCallTimeoutMs = 2000;

} // namespace platform
