/*
 * The watcher thread sleeps until the last progress plus the limit and checks again, since
 * progress may have moved that time. Once the limit has passed, it calls the callback outside the
 * lock. The destructor stops, wakes and joins the thread.
 */
#include "mirror/hangwatch.h"

namespace synk32 {

HangWatch::HangWatch(std::chrono::milliseconds limit, std::function<void()> hanging)
    : m_limit(limit)
    , m_hanging(std::move(hanging))
{ }

HangWatch::~HangWatch()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void HangWatch::start()
{
    m_last = Clock::now();
    m_thread = std::thread([this] { watch(); });
}

void HangWatch::progressed()
{
    const std::lock_guard lock(m_mutex);
    m_last = Clock::now();
}

void HangWatch::watch()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (Clock::now() - m_last >= m_limit) {
            lock.unlock();
            m_hanging();
            lock.lock();
            // After reporting, it only waits for the stop, so later progress never arms it again.
            m_changed.wait(lock, [this] { return m_stopping; });
        } else {
            m_changed.wait_until(lock, m_last + m_limit);
        }
    }
}

} // namespace synk32
