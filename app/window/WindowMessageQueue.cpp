// SPDX-License-Identifier: MIT
#include "app/window/WindowMessageQueue.h"

#include <algorithm>
#include <utility>

void CWindowMessageQueue::Post(CWindowMessage message) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Ready messages come out in posting order, but only when no delayed message has come due.
    m_ready.push_back(std::move(message));
}

void CWindowMessageQueue::PostDelayed(CWindowMessage message, std::uint32_t delayMs) {
    // The due time is read before the lock is taken.
    const std::uint64_t due = uafw::Clock().NowMs() + delayMs;
    std::lock_guard<std::mutex> guard(m_lock);
    // Kept in order of their due time; equal times keep their posting order.
    auto at = std::upper_bound(m_delayed.begin(), m_delayed.end(), due,
                               [](std::uint64_t t, const Delayed& d) { return t < d.dueMs; });
    // upper_bound places the new entry after all entries with the same due time. Example: with due
    // times 100, 200 and 200, a new 200 goes last.
    m_delayed.insert(at, Delayed{due, std::move(message)});
}

std::optional<CWindowMessage> CWindowMessageQueue::Take() {
    const std::uint64_t now = uafw::Clock().NowMs();
    std::lock_guard<std::mutex> guard(m_lock);
    // A delayed message that has come due goes before the messages posted after it was.
    if (!m_delayed.empty() && m_delayed.front().dueMs <= now) {
        // Only the front, the earliest due, is checked, and each call takes at most one message.
        CWindowMessage message = std::move(m_delayed.front().message);
        m_delayed.pop_front();
        return message;
    }
    if (m_ready.empty())
        return std::nullopt;
    CWindowMessage message = std::move(m_ready.front());
    m_ready.pop_front();
    return message;
}

std::optional<std::uint32_t> CWindowMessageQueue::NextDueIn() const {
    const std::uint64_t now = uafw::Clock().NowMs();
    std::lock_guard<std::mutex> guard(m_lock);
    // Zero when something can be taken now, and nullopt when nothing is queued at all.
    if (!m_ready.empty())
        return 0u;
    if (m_delayed.empty())
        return std::nullopt;
    const std::uint64_t due = m_delayed.front().dueMs;
    // A due time that has already passed gives 0 instead of wrapping the unsigned difference.
    return due <= now ? 0u : static_cast<std::uint32_t>(due - now);
}

bool CWindowMessageQueue::Empty() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // Delayed messages that are not yet due still count, so the queue is not empty while one
    // waits.
    return m_ready.empty() && m_delayed.empty();
}
