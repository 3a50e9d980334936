#pragma once

#include <functional>

// Asks `done` until it holds or `timeoutMs` has passed, handling Qt events in between; its last
// answer. The default is far more than anything a test waits for takes, also on a busy machine.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 60000);
