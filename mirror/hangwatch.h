#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace synk32 {

// How long a run may go without progress before it is reported as hanging.
inline constexpr std::chrono::minutes HangLimit { 30 };

// Watches a run on a thread of its own: once `limit` has passed since start() or the last
// progressed() without another, calls `hanging`, from that thread, once for the watch's life.
class HangWatch
{
public:
    HangWatch(std::chrono::milliseconds limit, std::function<void()> hanging);
    ~HangWatch();
    HangWatch(const HangWatch &) = delete;
    HangWatch &operator=(const HangWatch &) = delete;

    void start();
    // From any thread; before start() it does nothing.
    void progressed();

private:
    void watch();

    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds m_limit;
    const std::function<void()> m_hanging;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Clock::time_point m_last;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace synk32
