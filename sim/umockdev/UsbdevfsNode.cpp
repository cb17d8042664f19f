// SPDX-License-Identifier: MIT
#include "sim/umockdev/UsbdevfsNode.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace uafw::sim {

namespace {

// Size of the setup packet at the start of a control URB's buffer; the data stage follows it.
constexpr std::size_t kSetupSize = 8;
// bInterfaceClass value of audio interfaces, which start bound to options_.audioDriver.
constexpr std::uint8_t kAudioClass = 1;
// Driver name reported for an interface held through a usbfs claim. A drivers_ entry with this
// name stands for another program's hold, not for a kernel driver.
constexpr const char* kUsbfs = "usbfs";

struct InterfaceInfo {
    std::uint8_t number;
    std::uint8_t interfaceClass;
};

// Interface descriptors (type 4) of a configuration, walking the descriptor chain within bounds.
std::vector<InterfaceInfo> Interfaces(const std::vector<std::uint8_t>& config) {
    std::vector<InterfaceInfo> found;
    std::size_t offset = 0;
    while (offset + 2 <= config.size()) {
        const std::size_t length = config[offset];
        // A bLength below 2 would never move the walk forward, and one that runs past the end
        // would read out of bounds. Either case stops the walk and keeps the interfaces found so
        // far.
        if (length < 2 || offset + length > config.size()) {
            break;
        }
        // In an interface descriptor, byte 2 is bInterfaceNumber and byte 5 is bInterfaceClass.
        // Shorter ones are skipped, and alternate settings repeat a number that the constructor's
        // set folds into one.
        if (config[offset + 1] == 4 && length >= 9) {
            found.push_back({config[offset + 2], config[offset + 5]});
        }
        offset += length;
    }
    return found;
}

void Complete(UMockdevIoctlClient* client, int error) {
    // Success reports 0; an error reports -1 with the errno value, as a failing ioctl would.
    umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
}

// The ioctl argument resolved as a structure of `size` bytes in the client's memory.
UMockdevIoctlData* Resolve(UMockdevIoctlData* arg, std::size_t size) {
    // The argument must hold at least a pointer, because offset 0 is resolved as the address of a
    // structure in the client's memory.
    if (arg == nullptr || arg->data_len < static_cast<int>(sizeof(gpointer))) {
        return nullptr;
    }
    // The caller owns the returned reference and must unref it on every path.
    return umockdev_ioctl_data_resolve(arg, 0, size, nullptr);
}

bool Traced() {
    // Read on every call, so the variable is looked up again for each ioctl.
    return std::getenv("UAFW_UMOCKDEV_TRACE") != nullptr;
}

}  // namespace

UsbdevfsNode::UsbdevfsNode(std::shared_ptr<IUsbDeviceModel> model, UsbdevfsNodeOptions options,
                           std::uint32_t generation)
    : model_(std::move(model)), options_(std::move(options)), generation_(generation) {
    // Every interface of the configuration becomes known to the claim handlers. Audio ones start
    // bound to the audio driver, as if the kernel had probed them when the device appeared.
    for (const InterfaceInfo& itf : Interfaces(model_->ConfigurationDescriptor())) {
        interfaces_.insert(itf.number);
        if (itf.interfaceClass == kAudioClass) {
            drivers_[itf.number] = options_.audioDriver;
        }
    }
}

UsbdevfsNode::~UsbdevfsNode() {
    // The node holds one reference on each queued URB; those never reaped are dropped here.
    for (UMockdevIoctlData* u : done_) {
        g_object_unref(u);
    }
    for (UMockdevIoctlData* u : inflight_) {
        g_object_unref(u);
    }
}

void UsbdevfsNode::MarkGone() {
    std::lock_guard lock(mu_);
    GoneLocked();
}

void UsbdevfsNode::GoneLocked() {
    // A second call changes nothing, whether it comes from MarkGone or from Handle noticing a new
    // generation.
    if (gone_) {
        return;
    }
    gone_ = true;
    // The kernel kills the URBs still in flight; they complete with -ESHUTDOWN.
    for (UMockdevIoctlData* u : inflight_) {
        auto* urb = reinterpret_cast<usbdevfs_urb*>(u->data);
        urb->status = -ESHUTDOWN;
        urb->actual_length = 0;
        done_.push_back(u);
    }
    inflight_.clear();
    // Claims end with the device; drivers_ is left as it was.
    claimed_.clear();
}

void UsbdevfsNode::HoldByOtherProgram(std::uint8_t interface) {
    std::lock_guard lock(mu_);
    // Recorded under the usbfs name, so DriverBound reports false for it while Claim answers
    // EBUSY, since the interface is in drivers_ but not in claimed_.
    drivers_[interface] = kUsbfs;
}

bool UsbdevfsNode::DriverBound(std::uint8_t interface) const {
    std::lock_guard lock(mu_);
    auto it = drivers_.find(interface);
    // A usbfs holder does not count as a bound kernel driver.
    return it != drivers_.end() && it->second != kUsbfs;
}

bool UsbdevfsNode::Claimed(std::uint8_t interface) const {
    std::lock_guard lock(mu_);
    return claimed_.count(interface) != 0;
}

int UsbdevfsNode::ControlTransfers() const {
    std::lock_guard lock(mu_);
    return controlTransfers_;
}

bool UsbdevfsNode::Handle(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // One lock covers the whole ioctl, so no handler runs at the same time as MarkGone or the
    // query methods.
    std::lock_guard lock(mu_);
    if (Traced()) {
        std::fprintf(stderr, "usbdevfs %s: ioctl nr %lu\n",
                     umockdev_ioctl_client_get_devnode(client), request & 0xFF);
    }
    // Catches a re-appearance the host has not handled yet: the model's counter has moved past the
    // one this node was made for.
    if (!gone_ && model_->Generation() != generation_) {
        GoneLocked();  // the device appeared anew: this node belongs to its old appearance
    }
    if (gone_) {
        // As after a disconnect: URBs that completed (or were killed) can still be reaped,
        // everything else fails.
        if ((request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) && !done_.empty()) {
            return ReapUrb(client, arg);
        }
        Complete(client, ENODEV);
        return true;
    }
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            // The argument points to a 32-bit capability mask that the client reads back.
            UMockdevIoctlData* caps = Resolve(arg, sizeof(guint32));
            if (caps == nullptr) {
                Complete(client, EFAULT);
                return true;
            }
            // REAP_AFTER_DISCONNECT is backed by the reaping that gone nodes still allow.
            const guint32 value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                  USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                  USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            std::memcpy(caps->data, &value, sizeof value);
            g_object_unref(caps);
            Complete(client, 0);
            return true;
        }
        // Accepted without touching the model or the node's state.
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
            Complete(client, 0);
            return true;
        case USBDEVFS_SUBMITURB:
            return SubmitUrb(client, arg);
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            return ReapUrb(client, arg);
        case USBDEVFS_DISCARDURB:
            return DiscardUrb(client, arg);
        case USBDEVFS_CLAIMINTERFACE:
            return Claim(client, arg);
        case USBDEVFS_RELEASEINTERFACE:
            return Release(client, arg);
        case USBDEVFS_GETDRIVER:
            return GetDriver(client, arg);
        case USBDEVFS_DISCONNECT_CLAIM:
            // Returning false leaves the ioctl to umockdev, which answers ENOTTY; libusb then
            // detaches with USBDEVFS_IOCTL(DISCONNECT) and claims separately.
            if (!options_.disconnectClaim) {
                return false;
            }
            return DisconnectClaim(client, arg);
        case USBDEVFS_IOCTL:
            return DriverIoctl(client, arg);
        default:
            if (Traced()) {
                std::fprintf(stderr, "usbdevfs: unhandled ioctl 0x%lx\n", request);
            }
            return false;
    }
}

bool UsbdevfsNode::SubmitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* u = Resolve(arg, sizeof(usbdevfs_urb));
    // Every early exit below unrefs whatever has been resolved so far.
    if (u == nullptr || u->data_len < static_cast<int>(sizeof(usbdevfs_urb))) {
        if (u != nullptr) {
            g_object_unref(u);
        }
        Complete(client, EFAULT);
        return true;
    }
    auto* urb = reinterpret_cast<usbdevfs_urb*>(u->data);
    // Only control URBs on endpoint 0, in either direction, with room for a setup packet are
    // emulated; every other URB fails with EINVAL.
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || (urb->endpoint & 0x7F) != 0 ||
        urb->buffer_length < static_cast<int>(kSetupSize)) {
        g_object_unref(u);
        Complete(client, EINVAL);
        return true;
    }
    // Resolves the client's buffer pointer inside the URB into buffer_length bytes reachable from
    // this process; the model reads and writes the data stage there.
    UMockdevIoctlData* buf =
        umockdev_ioctl_data_resolve(u, offsetof(usbdevfs_urb, buffer), urb->buffer_length, nullptr);
    if (buf == nullptr || buf->data_len < static_cast<int>(kSetupSize)) {
        if (buf != nullptr) {
            g_object_unref(buf);
        }
        g_object_unref(u);
        Complete(client, EFAULT);
        return true;
    }
    const std::uint8_t* s = buf->data;
    SetupPacket setup;
    setup.bmRequestType = s[0];
    setup.bRequest = s[1];
    // Setup fields are little-endian: bytes 0x00 0x01 at offsets 2 and 3 give wValue 0x0100.
    setup.wValue = static_cast<std::uint16_t>(s[2] | (s[3] << 8));
    setup.wIndex = static_cast<std::uint16_t>(s[4] | (s[5] << 8));
    setup.wLength = static_cast<std::uint16_t>(s[6] | (s[7] << 8));
    // Bytes left after the setup packet; a larger wLength would let the model write past the
    // buffer. Example: buffer_length 264 gives room 256, so wLength 255 passes and 300 fails with
    // EINVAL.
    const std::size_t room = static_cast<std::size_t>(buf->data_len) - kSetupSize;
    if (setup.wLength > room) {
        g_object_unref(buf);
        g_object_unref(u);
        Complete(client, EINVAL);
        return true;
    }
    // Counted before the model answers, so the URBs rejected above are not counted, while stalls,
    // time-outs and Gone answers are.
    ++controlTransfers_;
    // The model sees exactly wLength bytes of data stage, for IN and OUT alike.
    const ControlAnswer answer =
        model_->Control(setup, std::span<std::uint8_t>(buf->data + kSetupSize, setup.wLength));
    g_object_unref(buf);  // `u` keeps it until the URB is reaped
    urb->actual_length = 0;
    switch (answer.kind) {
        case ControlAnswer::Kind::Ok:
            urb->status = 0;
            // The reported length is clamped to wLength: a model claiming 300 bytes for a 64-byte
            // request yields 64.
            urb->actual_length =
                static_cast<int>(std::min<std::uint32_t>(answer.transferred, setup.wLength));
            done_.push_back(u);
            break;
        case ControlAnswer::Kind::Stall:
            urb->status = -EPIPE;
            done_.push_back(u);
            break;
        case ControlAnswer::Kind::Gone:
            urb->status = -ESHUTDOWN;
            done_.push_back(u);
            break;
        case ControlAnswer::Kind::Timeout:
            // Also completes, with -ESHUTDOWN, when the node goes gone.
            inflight_.push_back(u);  // completes only when the client discards it
            break;
    }
    // Once a URB is valid its submission always succeeds; the outcome is in its status when
    // reaped.
    Complete(client, 0);
    return true;
}

bool UsbdevfsNode::ReapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // Both REAPURB and REAPURBNDELAY get EAGAIN here, so a blocking reap never blocks.
    if (done_.empty()) {
        Complete(client, EAGAIN);  // libusb polls without blocking
        return true;
    }
    UMockdevIoctlData* slot = Resolve(arg, sizeof(gpointer));
    if (slot == nullptr) {
        Complete(client, EFAULT);
        return true;
    }
    // Oldest first, so URBs are reaped in completion order.
    UMockdevIoctlData* u = done_.front();
    done_.erase(done_.begin());
    umockdev_ioctl_data_set_ptr(slot, 0, u);  // *arg = the client's address of the URB
    Complete(client, 0);
    g_object_unref(slot);
    // Drops the reference done_ held since submission.
    g_object_unref(u);
    return true;
}

bool UsbdevfsNode::DiscardUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument holds the URB's address in the client, the same value recorded as client_addr
    // when the URB was resolved.
    if (arg == nullptr || arg->data_len < static_cast<int>(sizeof(gulong))) {
        Complete(client, EFAULT);
        return true;
    }
    gulong address = 0;
    std::memcpy(&address, arg->data, sizeof address);
    auto it = std::find_if(inflight_.begin(), inflight_.end(),
                           [address](UMockdevIoctlData* u) { return u->client_addr == address; });
    if (it == inflight_.end()) {
        // Only in-flight (timed-out) URBs can be discarded, since every other accepted URB
        // completes at submission.
        Complete(client, EINVAL);  // already completed or never submitted
        return true;
    }
    UMockdevIoctlData* u = *it;
    inflight_.erase(it);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(u->data);
    // -ENOENT marks a URB unlinked on request; the client still has to reap it.
    urb->status = -ENOENT;
    urb->actual_length = 0;
    done_.push_back(u);
    Complete(client, 0);
    return true;
}

namespace {

// The interface number argument of a claim or release; false when it cannot be read.
bool ReadInterfaceNumber(UMockdevIoctlData* arg, unsigned int& number) {
    UMockdevIoctlData* data = Resolve(arg, sizeof(unsigned int));
    if (data == nullptr)
        return false;
    std::memcpy(&number, data->data, sizeof number);
    g_object_unref(data);
    return true;
}

}  // namespace

bool UsbdevfsNode::Claim(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    unsigned int number = 0;
    if (!ReadInterfaceNumber(arg, number)) {
        Complete(client, EFAULT);
        return true;
    }
    // Numbers above 255 cannot name an interface; unknown interfaces give ENOENT.
    if (number > 0xFF || interfaces_.count(static_cast<std::uint8_t>(number)) == 0) {
        Complete(client, ENOENT);
        return true;
    }
    const auto itf = static_cast<std::uint8_t>(number);
    // Claiming again an interface this client already holds succeeds. A drivers_ entry, whether a
    // kernel driver or another program's usbfs hold, gives EBUSY.
    if (claimed_.count(itf) == 0 && drivers_.count(itf) != 0) {
        Complete(client, EBUSY);  // a kernel driver or another program holds it
        return true;
    }
    claimed_.insert(itf);
    Complete(client, 0);
    return true;
}

bool UsbdevfsNode::Release(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    unsigned int number = 0;
    if (!ReadInterfaceNumber(arg, number)) {
        Complete(client, EFAULT);
        return true;
    }
    // Releasing an unclaimed interface gives EINVAL. drivers_ is not touched, so a detached driver
    // is not bound again on release.
    if (number > 0xFF || claimed_.erase(static_cast<std::uint8_t>(number)) == 0) {
        Complete(client, EINVAL);
        return true;
    }
    Complete(client, 0);
    return true;
}

bool UsbdevfsNode::GetDriver(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* data = Resolve(arg, sizeof(usbdevfs_getdriver));
    if (data == nullptr) {
        Complete(client, EFAULT);
        return true;
    }
    auto* gd = reinterpret_cast<usbdevfs_getdriver*>(data->data);
    std::string name;
    // This client's own claim wins over any drivers_ entry, and the reply names usbfs.
    if (gd->interface <= 0xFF) {
        const auto itf = static_cast<std::uint8_t>(gd->interface);
        if (claimed_.count(itf) != 0) {
            name = kUsbfs;
        } else if (auto it = drivers_.find(itf); it != drivers_.end()) {
            name = it->second;
        }
    }
    // Neither a driver nor a claim, or an interface number above 255: ENODATA, as for an unbound
    // interface.
    if (name.empty()) {
        g_object_unref(data);
        Complete(client, ENODATA);
        return true;
    }
    std::memset(gd->driver, 0, sizeof gd->driver);
    // Truncated so the last byte stays the NUL written by memset.
    std::memcpy(gd->driver, name.data(), std::min(name.size(), sizeof gd->driver - 1));
    g_object_unref(data);
    Complete(client, 0);
    return true;
}

bool UsbdevfsNode::DisconnectClaim(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* data = Resolve(arg, sizeof(usbdevfs_disconnect_claim));
    if (data == nullptr) {
        Complete(client, EFAULT);
        return true;
    }
    usbdevfs_disconnect_claim dc{};
    std::memcpy(&dc, data->data, sizeof dc);
    g_object_unref(data);
    // Forces termination, so a driver name that fills the field cannot run past it in the
    // comparison below.
    dc.driver[sizeof dc.driver - 1] = '\0';
    // Unknown interfaces give EINVAL here, unlike Claim's ENOENT.
    if (dc.interface > 0xFF || interfaces_.count(static_cast<std::uint8_t>(dc.interface)) == 0) {
        Complete(client, EINVAL);
        return true;
    }
    const auto itf = static_cast<std::uint8_t>(dc.interface);
    std::string holder;
    if (claimed_.count(itf) != 0) {
        holder = kUsbfs;
    } else if (auto it = drivers_.find(itf); it != drivers_.end()) {
        holder = it->second;
    }
    if (!holder.empty()) {
        // IF_DRIVER takes over only from the named driver, EXCEPT_DRIVER only from any other, and
        // no flag takes over from anyone. Example: with holder "snd-usb-audio", IF_DRIVER
        // "snd-usb-audio" proceeds and EXCEPT_DRIVER "snd-usb-audio" gives EBUSY.
        const bool same = holder == dc.driver;
        if (((dc.flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) && !same) ||
            ((dc.flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) && same)) {
            Complete(client, EBUSY);
            return true;
        }
        // The holder, kernel driver or other program alike, is dropped, and the interface ends up
        // claimed by this client.
        drivers_.erase(itf);
    }
    claimed_.insert(itf);
    Complete(client, 0);
    return true;
}

bool UsbdevfsNode::DriverIoctl(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* data = Resolve(arg, sizeof(usbdevfs_ioctl));
    if (data == nullptr) {
        Complete(client, EFAULT);
        return true;
    }
    usbdevfs_ioctl command{};
    std::memcpy(&command, data->data, sizeof command);
    g_object_unref(data);
    if (command.ifno < 0 || command.ifno > 0xFF ||
        interfaces_.count(static_cast<std::uint8_t>(command.ifno)) == 0) {
        Complete(client, EINVAL);
        return true;
    }
    const auto itf = static_cast<std::uint8_t>(command.ifno);
    // ioctl_code is an int; passing through unsigned int avoids sign extension before the
    // comparison with the unsigned long request constants.
    const auto code = static_cast<unsigned long>(static_cast<unsigned int>(command.ioctl_code));
    if (code == USBDEVFS_DISCONNECT) {
        auto it = drivers_.find(itf);
        // Only a kernel driver can be detached; an unbound interface or one held through usbfs
        // gives ENODATA.
        if (it == drivers_.end() || it->second == kUsbfs) {
            Complete(client, ENODATA);
            return true;
        }
        drivers_.erase(it);
        Complete(client, 0);
        return true;
    }
    if (code == USBDEVFS_CONNECT) {
        if (claimed_.count(itf) != 0 || drivers_.count(itf) != 0) {
            Complete(client, EBUSY);
            return true;
        }
        // The kernel probes the interface again; the audio driver takes audio interfaces.
        for (const InterfaceInfo& info : Interfaces(model_->ConfigurationDescriptor())) {
            if (info.number == itf && info.interfaceClass == kAudioClass) {
                drivers_[itf] = options_.audioDriver;
            }
        }
        Complete(client, 0);
        return true;
    }
    // Any other code inside USBDEVFS_IOCTL is unknown to the emulated drivers.
    Complete(client, ENOTTY);
    return true;
}

}  // namespace uafw::sim
