// SPDX-License-Identifier: MIT
#pragma once
// The main window's message queue: any thread posts, the user-interface thread takes the
// messages in arrival order. A message may wait a given time first (measured by the clock port)
// and may carry what its sender knew when it posted it (the device state, the device that came
// or went), so that the window never reads objects another thread is changing.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Clock.h"

// What the flow object said about the device when the device-state or a verdict message was
// posted (read on the posting thread, where the flow object is not changing).
struct CDeviceSnapshot {
    std::string fwVersion;     // the flow's firmware version text
    std::string connection;    // the flow's connection text
    std::string manufacturer;  // the device's USB manufacturer text
    std::string serial;        // the device's USB serial-number text ("SN Address" only)
    std::string imageText;     // the image file name, or the built-in image's version text
    std::string builtinText;   // the built-in image's version text
    std::int32_t listCheck = 1;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::uint16_t rev = 0;
    std::uint8_t chipCode = 0xFF;  // chip code of the selected chip description
    // The six version parts of the built-in image and of the device.
    std::array<std::uint16_t, 6> imageVersion{};
    std::array<std::uint16_t, 6> deviceVersion{};
    std::int32_t otpUsedSize = 0;
};

// A device that arrived or was removed.
struct CDeviceChange {
    bool arrived = false;
    std::uint32_t nodeId = 0;
    std::string location;
    // The device's port on its hub and the hub, as the device flow records them.
    std::uint32_t port = 0;
    std::uint32_t hub = 0;
};

struct CWindowMessage {
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    std::shared_ptr<const CDeviceSnapshot> device;
    std::shared_ptr<const CDeviceChange> change;
};

class CWindowMessageQueue {
public:
    void Post(CWindowMessage message);
    // Queues the message to be taken `delayMs` milliseconds from now (clock port).
    void PostDelayed(CWindowMessage message, std::uint32_t delayMs);
    // Takes the oldest message that is due.
    std::optional<CWindowMessage> Take();
    // Milliseconds until the next waiting message is due (0 = one is due now); nothing when no
    // message waits.
    std::optional<std::uint32_t> NextDueIn() const;
    bool Empty() const;

private:
    struct Delayed {
        std::uint64_t dueMs = 0;
        CWindowMessage message;
    };
    mutable std::mutex m_lock;
    std::deque<CWindowMessage> m_ready;
    std::deque<Delayed> m_delayed;
};
