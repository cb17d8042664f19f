// SPDX-License-Identifier: MIT
// A libusb client for the runner test: lists the audio devices the libusb backend finds and, for
// each, reads bytes 24-31 of the status block with the vendor status request, printing
//   <location> <vid>:<pid> if<interface> <signature or error code>
// Exit status 0 when at least one device answered, else 1.
//
// With "--reset LOCATION [MS]" it resets the device on that port path instead (vendor request
// 40/22) and waits up to MS milliseconds (default 5000) for the hot-plug notifications of its
// removal and its return, printing
//   <location> removed=<0|1> arrived=<0|1>
// Exit status 0 when both came. The device is looked for by its port, not by its place in the
// list: another program's chip may be off the bus for its own reset at that moment.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/LibusbBackend.h"

namespace {

int ResetAndWatch(const std::string& location, unsigned long waitMs) {
    using uafw::usb::HotplugEvent;
    uafw::usb::LibusbBackend backend;
    bool removed = false;
    bool arrived = false;
    const int subscription =
        backend.SubscribeHotplug([&](HotplugEvent e, const uafw::usb::UsbDeviceInfo& d) {
            if (d.locationPath == location)
                (e == HotplugEvent::Removed ? removed : arrived) = true;
        });
    const auto list = backend.Enumerate();
    const auto device = std::find_if(list.begin(), list.end(),
                                     [&](const auto& d) { return d.locationPath == location; });
    if (subscription == 0 || device == list.end()) {
        std::printf("no hot-plug or no device on %s\n", location.c_str());
        return 1;
    }
    std::uint32_t error = 0;
    const auto handle = backend.Open(device->nodeId, error);
    if (handle == 0) {
        std::printf("%s open error %u\n", location.c_str(), error);
        return 1;
    }
    backend.ControlTransfer(handle, 0x40, 0x22, 0, 0, nullptr, 0, 2000);
    backend.Close(handle);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!(removed && arrived) && std::chrono::steady_clock::now() < deadline) {
        backend.PollEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("%s removed=%d arrived=%d\n", location.c_str(), removed ? 1 : 0, arrived ? 1 : 0);
    backend.UnsubscribeHotplug(subscription);
    return removed && arrived ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--reset") == 0)
        return ResetAndWatch(argv[2], argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 5000);
    uafw::usb::LibusbBackend backend;
    if (backend.StartError() != 0) {
        std::printf("libusb did not start: %u\n", backend.StartError());
        return 1;
    }
    int answered = 0;
    for (const auto& d : backend.Enumerate()) {
        std::printf("%s %04x:%04x if%u ", d.locationPath.c_str(), d.vendorId, d.productId,
                    d.audioControlInterface);
        std::uint32_t error = 0;
        const auto handle = backend.Open(d.nodeId, error);
        if (handle == 0) {
            std::printf("open error %u\n", error);
            continue;
        }
        std::vector<std::uint8_t> block(8);
        auto r = backend.ControlTransfer(handle, 0xC0, 0x07, 3, 0, block.data(), 8, 2000);
        if (r.ok() && r.transferred == 8) {
            std::printf("%s\n", std::string(block.begin(), block.begin() + 7).c_str());
            ++answered;
        } else {
            std::printf("error %u\n", r.error);
        }
        backend.Close(handle);
    }
    return answered > 0 ? 0 : 1;
}
