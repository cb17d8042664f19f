// SPDX-License-Identifier: MIT
#include "platform/usb/LibusbBackend.h"

#include <libusb.h>
#include <sys/time.h>

#include <algorithm>
#include <array>

#include "platform/Clock.h"
#include "platform/usb/LibusbErrors.h"
#include "platform/usb/UsbTopology.h"

namespace uafw::usb {

namespace {

// The USB audio interface class and its AudioControl subclass; an interface matches only when both
// its class and subclass fields equal these.
constexpr std::uint8_t kAudioClass = 1;
constexpr std::uint8_t kAudioControlSubclass = 1;
// USB allows at most 7 tiers below the root hub; a longer parent chain is broken data.
constexpr int kMaxHubLevels = 31;
// Capacity of the port-number buffer in LocationOf; a device whose port chain does not fit gets a
// negative result from libusb and so an empty location.
constexpr std::size_t kMaxPortDepth = 8;

// The bInterfaceNumber of the first AudioControl interface of `config`.
std::optional<std::uint8_t> FindAudioControl(const libusb_config_descriptor* config) {
    // A missing descriptor or interface array means no AudioControl interface, never an error.
    if (config == nullptr || config->interface == nullptr) {
        return std::nullopt;
    }
    // Interfaces and their alternate settings are scanned in order and the first match wins, so of
    // two AudioControl interfaces the lower-indexed one is reported.
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& itf = config->interface[i];
        if (itf.altsetting == nullptr) {
            continue;
        }
        for (int a = 0; a < itf.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = itf.altsetting[a];
            if (alt.bInterfaceClass == kAudioClass &&
                alt.bInterfaceSubClass == kAudioControlSubclass) {
                // The interface's own number, not the array index i, because that number is what
                // libusb_claim_interface takes in Open.
                return alt.bInterfaceNumber;
            }
        }
    }
    return std::nullopt;
}

// Prefers the active configuration; when it cannot be read (for instance on an unconfigured
// device) configuration index 0 is tried instead, and nullopt means neither could be read or
// neither has an AudioControl interface.
std::optional<std::uint8_t> AudioControlInterface(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0) {
        config = nullptr;
        if (libusb_get_config_descriptor(device, 0, &config) != 0) {
            return std::nullopt;
        }
    }
    std::optional<std::uint8_t> found = FindAudioControl(config);
    // The descriptor is freed on both the found and not-found paths; only the copied interface
    // number outlives it.
    libusb_free_config_descriptor(config);
    return found;
}

// Builds the location path from the bus number and the port chain from the root down; any libusb
// error yields an empty string.
std::string LocationOf(libusb_device* device) {
    std::array<std::uint8_t, kMaxPortDepth> ports{};
    const int n = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    if (n < 0) {
        return {};
    }
    // Clamps the count to the buffer so the span never reaches past the array.
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n), ports.size());
    return FormatLocationPath(libusb_get_bus_number(device),
                              std::span<const std::uint8_t>(ports.data(), count));
}

}  // namespace

// One libusb context; it ends when the backend and every handle opened on it have let go.
class LibusbBackend::Context {
public:
    // Takes ownership of ctx; copying is deleted so libusb_exit runs exactly once, when the last
    // shared_ptr to this Context goes.
    explicit Context(libusb_context* ctx) : ctx_(ctx) {}
    ~Context() { libusb_exit(ctx_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    libusb_context* Get() const { return ctx_; }

private:
    libusb_context* ctx_;
};

// An open device: the libusb handle and the claimed AudioControl interface. Releasing the
// interface on destruction makes libusb re-attach the kernel driver it detached. The context the
// handle belongs to lives at least as long.
class LibusbBackend::OpenDevice {
public:
    // Holding the Context here keeps libusb alive for this handle even after Rescan has swapped
    // context_ for a fresh one.
    OpenDevice(std::shared_ptr<Context> context, libusb_device_handle* handle,
               std::uint8_t interface)
        : context_(std::move(context)), handle_(handle), interface_(interface) {}
    // The interface is released before the handle is closed, because releasing needs the open
    // handle.
    ~OpenDevice() {
        libusb_release_interface(handle_, interface_);
        libusb_close(handle_);
    }
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;
    libusb_device_handle* Handle() const { return handle_; }

private:
    std::shared_ptr<Context> context_;
    libusb_device_handle* handle_;
    std::uint8_t interface_;
};

// libusb calls a plain function; this one hands the event to the backend it was registered for.
struct LibusbHotplugBridge {
    // user is the backend pointer given in RegisterHotplugLocked; every event other than ARRIVED
    // is passed on as a removal.
    static int Callback(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                        void* user) {
        static_cast<LibusbBackend*>(user)->OnHotplug(device,
                                                     event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
        return 0;  // stay registered
    }
};

LibusbBackend::LibusbBackend() : LibusbBackend(Options{}) {}

// options_ is moved in first and then read for sysfsRoot, which relies on options_ being declared
// before sysfs_ in the class.
LibusbBackend::LibusbBackend(Options options)
    : options_(std::move(options)), sysfs_(options_.sysfsRoot) {
    // The init function can be injected; without one libusb_init is used, as in Rescan.
    InitFunction init = options_.init != nullptr ? options_.init : &libusb_init;
    libusb_context* ctx = nullptr;
    const int r = init(&ctx);
    // On failure context_ stays empty and the methods that check it return early (Enumerate gives
    // an empty list, Open returns 0). startError_ is never left at zero: a null context with r ==
    // 0, or an error that maps to 0, both become kErrIoDevice.
    if (r != 0 || ctx == nullptr) {
        startError_ = r != 0 ? MapLibusbError(r) : kErrIoDevice;
        if (startError_ == 0) {
            startError_ = kErrIoDevice;
        }
        return;
    }
    context_ = std::make_shared<Context>(ctx);
}

// Returns a copy of the shared_ptr under contextMu_, so the caller keeps that context alive even
// if Rescan replaces it mid-call.
std::shared_ptr<LibusbBackend::Context> LibusbBackend::CurrentContext() {
    std::lock_guard lock(contextMu_);
    return context_;
}

// Unlike CurrentContext this raw pointer holds no reference to the context.
libusb_context* LibusbBackend::Ctx() {
    std::lock_guard lock(contextMu_);
    return context_ ? context_->Get() : nullptr;
}

// Teardown order: stop hot-plug first so no new events are queued, then take the open handles and
// registered devices out under mu_, close and unref them without the lock, and drop the context
// last.
LibusbBackend::~LibusbBackend() {
    {
        std::lock_guard lock(hotplugMu_);
        if (hotplugRegistered_ && Ctx() != nullptr) {
            libusb_hotplug_deregister_callback(Ctx(), hotplugHandle_);
        }
        hotplugRegistered_ = false;
        subscribers_.clear();
    }
    std::map<UsbHandle, std::shared_ptr<OpenDevice>> handles;
    std::vector<NodeIdRegistry::Key> keys;
    {
        std::lock_guard lock(mu_);
        // Swapping moves the handles out so their destructors, which call into libusb, run without
        // mu_ held.
        handles.swap(handles_);
        keys = registry_.Keys();
        for (NodeIdRegistry::Key key : keys) {
            registry_.Forget(key);
        }
    }
    handles.clear();  // releases interfaces and closes handles
    // Drops the one reference NodeOf took for each registered device, hubs included.
    for (NodeIdRegistry::Key key : keys) {
        libusb_unref_device(static_cast<libusb_device*>(const_cast<void*>(key)));
    }
    std::lock_guard lock(contextMu_);
    context_.reset();  // the last reference ends libusb
}

// Acquire returns the existing id for a known device or a new one and sets added only for a new
// one, so each registered device holds exactly one extra reference, dropped by ForgetLocked or the
// destructor. Callers hold mu_.
std::uint32_t LibusbBackend::NodeOf(libusb_device* device) {
    bool added = false;
    const std::uint32_t id = registry_.Acquire(device, added);
    if (added) {
        libusb_ref_device(device);  // keeps the key unique while it is registered
    }
    return id;
}

// Forget returns 0 for an unregistered device, in which case nothing is erased or unreferenced, so
// forgetting twice has no further effect.
void LibusbBackend::ForgetLocked(libusb_device* device) {
    const std::uint32_t id = registry_.Forget(device);
    if (id != 0) {
        audioDevices_.erase(id);
        libusb_unref_device(device);
    }
}

// Walks from the device up through its parents, nearest hub first, registering each hub's node id.
// A device on port 3 of a hub that sits on port 1 of a root hub gives [{hub, port 3}, {root hub,
// port 1, isRoot}]. The walk stops at the root or after kMaxHubLevels links.
std::vector<HubLink> LibusbBackend::HubChainLocked(libusb_device* device) {
    std::vector<HubLink> chain;
    libusb_device* child = device;
    libusb_device* hub = libusb_get_parent(device);
    for (int level = 0; hub != nullptr && level < kMaxHubLevels; ++level) {
        HubLink link;
        link.nodeId = NodeOf(hub);
        link.port = libusb_get_port_number(child);
        // A root hub hangs on no port; a hub whose parent is unknown ends the chain unrooted.
        link.isRoot = libusb_get_port_number(hub) == 0;
        if (link.isRoot) {
            libusb_device_descriptor dd{};
            const std::uint16_t bcdUsb =
                libusb_get_device_descriptor(hub, &dd) == 0 ? dd.bcdUSB : 0x0200;
            // A root hub's product text is read from sysfs at its own location; none gives an
            // empty string.
            const std::string product = sysfs_.Text(LocationOf(hub), "product").value_or("");
            link.usbGeneration = RootHubGeneration(bcdUsb, product);
        }
        chain.push_back(link);
        if (link.isRoot) {
            break;
        }
        child = hub;
        hub = libusb_get_parent(hub);
    }
    return chain;
}

// Only non-root devices with an AudioControl interface and a readable device descriptor are
// described, registered and cached in audioDevices_, which Open and OsIdentity read; hubs are
// registered only through HubChainLocked.
std::optional<UsbDeviceInfo> LibusbBackend::DescribeLocked(libusb_device* device) {
    if (libusb_get_port_number(device) == 0) {
        return std::nullopt;  // a root hub
    }
    // Checked before NodeOf so that a non-audio device is never registered or referenced.
    std::optional<std::uint8_t> audioControl = AudioControlInterface(device);
    if (!audioControl) {
        return std::nullopt;
    }
    libusb_device_descriptor dd{};
    if (libusb_get_device_descriptor(device, &dd) != 0) {
        return std::nullopt;
    }
    UsbDeviceInfo info;
    info.nodeId = NodeOf(device);
    info.locationPath = LocationOf(device);
    info.hubChain = HubChainLocked(device);
    info.audioControlInterface = *audioControl;
    // The parent is the nearest hub, the chain's first link; an empty chain leaves the parent
    // fields at their defaults.
    if (!info.hubChain.empty()) {
        info.parentNodeId = info.hubChain.front().nodeId;
        info.parentPort = info.hubChain.front().port;
    }
    info.displayName = sysfs_.Text(info.locationPath, "product").value_or("");
    info.vendorId = dd.idVendor;
    info.productId = dd.idProduct;
    info.bcdDevice = dd.bcdDevice;
    // Replaces any earlier entry for this node, so describing a device again refreshes the cache.
    audioDevices_[info.nodeId] = info;
    return info;
}

// scanMu_ serialises this with Open and Rescan; the context copy keeps libusb alive for the whole
// scan.
std::vector<UsbDeviceInfo> LibusbBackend::Enumerate() {
    std::vector<UsbDeviceInfo> result;
    std::lock_guard scan(scanMu_);
    const std::shared_ptr<Context> context = CurrentContext();
    if (!context) {
        return result;
    }
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context->Get(), &list);
    if (n < 0 || list == nullptr) {
        return result;
    }
    bool hotplugActive = false;
    {
        std::lock_guard lock(hotplugMu_);
        hotplugActive = hotplugRegistered_;
    }
    {
        std::lock_guard lock(mu_);
        std::vector<NodeIdRegistry::Key> present;
        for (ssize_t i = 0; i < n; ++i) {
            present.push_back(list[i]);
        }
        // With hot-plug running, a departed device is forgotten by its removal notification, which
        // still needs its node id; otherwise forget it now.
        if (!hotplugActive) {
            // Iterates over a copy of the keys, so forgetting inside the loop does not disturb it;
            // registered hubs that left are dropped here as well.
            for (NodeIdRegistry::Key key : registry_.Keys()) {
                if (std::find(present.begin(), present.end(), key) == present.end()) {
                    ForgetLocked(static_cast<libusb_device*>(const_cast<void*>(key)));
                }
            }
        }
        // Every listed device is described, which also registers new audio devices and their hubs;
        // only audio devices reach the result.
        for (ssize_t i = 0; i < n; ++i) {
            if (auto info = DescribeLocked(list[i])) {
                result.push_back(std::move(*info));
            }
        }
    }
    // Freeing with unref = 1 is done only after registered devices took their own references in
    // NodeOf, so those pointers stay valid as registry keys.
    libusb_free_device_list(list, 1);
    // Ordered by location path through LocationPathBefore, with equal paths (such as two empty
    // ones) ordered by node id, so the order is deterministic.
    std::sort(result.begin(), result.end(), [](const UsbDeviceInfo& a, const UsbDeviceInfo& b) {
        if (a.locationPath != b.locationPath) {
            return LocationPathBefore(a.locationPath, b.locationPath);
        }
        return a.nodeId < b.nodeId;
    });
    return result;
}

// Compares the pointer against a fresh device list; a device no longer in that list counts as
// detached.
bool LibusbBackend::IsAttached(libusb_context* ctx, libusb_device* device) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0 || list == nullptr) {
        return false;
    }
    const bool found = std::find(list, list + n, device) != list + n;
    libusb_free_device_list(list, 1);
    return found;
}

// error starts as kErrNotConnected, so a missing context or an unknown or non-audio node id
// reports that. The device is looked up under mu_ and opened under scanMu_; claiming happens after
// both locks are released.
UsbHandle LibusbBackend::Open(std::uint32_t nodeId, std::uint32_t& error) {
    error = kErrNotConnected;
    std::unique_lock scan(scanMu_);
    const std::shared_ptr<Context> context = CurrentContext();
    if (!context) {
        return 0;
    }
    libusb_device* device = nullptr;
    std::uint8_t interface = 0;
    {
        std::lock_guard lock(mu_);
        auto key = registry_.KeyOf(nodeId);
        auto info = audioDevices_.find(nodeId);
        if (!key || info == audioDevices_.end()) {
            return 0;
        }
        device = static_cast<libusb_device*>(const_cast<void*>(*key));
        interface = info->second.audioControlInterface;
        libusb_ref_device(device);  // stays valid even if a removal is handled meanwhile
    }
    libusb_device_handle* handle = nullptr;
    // A device no longer listed yields LIBUSB_ERROR_NO_DEVICE instead of an open attempt.
    int r =
        IsAttached(context->Get(), device) ? libusb_open(device, &handle) : LIBUSB_ERROR_NO_DEVICE;
    libusb_unref_device(device);
    // The scan lock is dropped before the claim so a slow claim does not hold up Enumerate or
    // Rescan.
    scan.unlock();
    if (r != 0 || handle == nullptr) {
        // A zero result with no handle is reported as kErrIoDevice.
        error = r != 0 ? MapLibusbError(r) : kErrIoDevice;
        return 0;
    }
    // Not every platform can detach kernel drivers; the claim below tells whether it worked out.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    r = libusb_claim_interface(handle, interface);
    if (r != 0) {
        // No OpenDevice exists yet, so the handle is closed directly here.
        libusb_close(handle);
        error = MapLibusbError(r);
        return 0;
    }
    auto open = std::make_shared<OpenDevice>(context, handle, interface);
    std::lock_guard lock(mu_);
    // Each successful open takes the next value of the counter as its id.
    const UsbHandle id = nextHandle_++;
    handles_[id] = std::move(open);
    error = 0;
    return id;
}

// An unknown handle is ignored; the entry is removed under mu_ and the moved-out pointer is
// dropped at the end of the function, outside the lock.
void LibusbBackend::Close(UsbHandle handle) {
    std::shared_ptr<OpenDevice> open;
    {
        std::lock_guard lock(mu_);
        auto it = handles_.find(handle);
        if (it == handles_.end()) {
            return;
        }
        open = std::move(it->second);
        handles_.erase(it);
    }
    // The last reference (this one, or a transfer still running) releases and closes.
}

// A null buffer is accepted only with zero length. The handle's shared_ptr is copied out so a
// Close during the transfer does not close the device under it.
UsbTransferResult LibusbBackend::ControlTransfer(UsbHandle handle, std::uint8_t bmRequestType,
                                                 std::uint8_t bRequest, std::uint16_t wValue,
                                                 std::uint16_t wIndex, std::uint8_t* buffer,
                                                 std::uint16_t length, std::uint32_t timeoutMs) {
    if (buffer == nullptr && length != 0) {
        return {kErrInvalidParam, 0};
    }
    std::shared_ptr<OpenDevice> open;
    {
        std::lock_guard lock(mu_);
        auto it = handles_.find(handle);
        if (it == handles_.end()) {
            return {kErrInvalidHandle, 0};
        }
        open = it->second;
    }
    // A timeout of 0 means the configured default, so a caller cannot ask for libusb's unlimited
    // wait.
    const unsigned int timeout = timeoutMs != 0 ? timeoutMs : options_.defaultTimeoutMs;
    const int r = libusb_control_transfer(open->Handle(), bmRequestType, bRequest, wValue, wIndex,
                                          buffer, length, timeout);
    if (r < 0) {
        return {MapLibusbError(r), 0};
    }
    // The byte count is clamped to the requested length.
    return {0, std::min<std::uint32_t>(static_cast<std::uint32_t>(r), length)};
}

// Returns false for a node not described as an audio device; the sysfs read happens outside mu_ on
// a copy of the location.
bool LibusbBackend::OsIdentity(std::uint32_t nodeId, UsbOsIdentity& identity) {
    std::string location;
    {
        std::lock_guard lock(mu_);
        auto it = audioDevices_.find(nodeId);
        if (it == audioDevices_.end()) {
            return false;
        }
        location = it->second.locationPath;
    }
    return sysfs_.Identity(location, identity);
}

// Runs inside libusb event handling in HandleAndDeliver, with mu_ taken here. Events are only
// queued, never delivered from this call. A removed device is reported only if it was cached as an
// audio device, with its cached info, before it is forgotten; a registered hub leaves without an
// event.
void LibusbBackend::OnHotplug(libusb_device* device, bool arrived) {
    std::lock_guard lock(mu_);
    if (arrived) {
        if (auto info = DescribeLocked(device)) {
            pending_.emplace_back(HotplugEvent::Arrived, std::move(*info));
        }
        return;
    }
    auto id = registry_.Find(device);
    if (!id) {
        return;
    }
    if (auto it = audioDevices_.find(*id); it != audioDevices_.end()) {
        pending_.emplace_back(HotplugEvent::Removed, it->second);
    }
    ForgetLocked(device);
}

// Matches any vendor, product and class; with no flags libusb does not report devices already
// present. Callers hold hotplugMu_.
bool LibusbBackend::RegisterHotplugLocked(libusb_context* ctx) {
    libusb_hotplug_callback_handle handle = 0;
    const int r = libusb_hotplug_register_callback(
        ctx,
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, &LibusbHotplugBridge::Callback, this, &handle);
    if (r != 0) {
        return false;
    }
    hotplugHandle_ = handle;
    return true;
}

// Returns 0 on failure; one libusb registration is shared by all subscribers, and each subscriber
// gets the next counter value as its id.
int LibusbBackend::SubscribeHotplug(HotplugCallback callback) {
    libusb_context* ctx = Ctx();
    if (ctx == nullptr || !callback || libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) {
        return 0;
    }
    std::lock_guard lock(hotplugMu_);
    if (!hotplugRegistered_) {
        if (!RegisterHotplugLocked(ctx)) {
            return 0;
        }
        hotplugRegistered_ = true;
    }
    const int id = nextSubscription_++;
    subscribers_[id] = std::move(callback);
    return id;
}

// When the last subscriber leaves, the registration ends and queued events are dropped so a later
// subscriber does not receive stale ones.
void LibusbBackend::UnsubscribeHotplug(int subscription) {
    std::lock_guard lock(hotplugMu_);
    subscribers_.erase(subscription);
    if (subscribers_.empty() && hotplugRegistered_) {
        libusb_hotplug_deregister_callback(Ctx(), hotplugHandle_);
        hotplugRegistered_ = false;
        // Lock order is hotplugMu_ before mu_, as in Rescan.
        std::lock_guard events(mu_);
        pending_.clear();
    }
}

// A zero wait handles only events already pending, then delivers the queue.
void LibusbBackend::PollEvents() {
    HandleAndDeliver(0);
}

// Empty without a context or a hot-plug registration; a caller can poll these descriptors and then
// call PollEvents.
std::vector<int> LibusbBackend::EventFds() {
    std::vector<int> fds;
    const std::shared_ptr<Context> context = CurrentContext();
    if (!context) {
        return fds;
    }
    {
        std::lock_guard lock(hotplugMu_);
        if (!hotplugRegistered_) {
            return fds;
        }
    }
    const libusb_pollfd** list = libusb_get_pollfds(context->Get());
    if (list == nullptr) {
        return fds;
    }
    for (const libusb_pollfd** entry = list; *entry != nullptr; ++entry) {
        fds.push_back((*entry)->fd);
    }
    libusb_free_pollfds(list);
    return fds;
}

// Repeats until at least one event is delivered or the deadline passes. With timeoutMs 500 and a
// first round that ends after 200 ms with nothing delivered, the next round waits at most 300 ms.
void LibusbBackend::WaitForEvents(std::uint32_t timeoutMs) {
    // libusb waits in the kernel with a real deadline; under another clock (tests) the wait
    // goes through that clock instead.
    if (!uafw::ClockIsReal()) {
        IUsbBackend::WaitForEvents(timeoutMs);
        return;
    }
    const std::uint64_t deadline = uafw::Clock().NowMs() + timeoutMs;
    for (;;) {
        const std::uint64_t now = uafw::Clock().NowMs();
        const std::uint32_t left = now >= deadline ? 0 : static_cast<std::uint32_t>(deadline - now);
        const int delivered = HandleAndDeliver(left);
        if (delivered < 0) {
            uafw::Clock().SleepMs(left);  // nobody listens: nothing can end the wait early
            return;
        }
        if (delivered > 0 || left == 0) {
            return;
        }
    }
}

// Returns -1 without a context or a hot-plug registration, otherwise the number of events
// delivered. 1500 ms becomes a timeval of 1 s and 500000 us.
int LibusbBackend::HandleAndDeliver(std::uint32_t waitMs) {
    const std::shared_ptr<Context> context = CurrentContext();
    if (!context) {
        return -1;
    }
    {
        std::lock_guard lock(hotplugMu_);
        if (!hotplugRegistered_) {
            return -1;
        }
    }
    timeval wait{static_cast<time_t>(waitMs / 1000),
                 static_cast<suseconds_t>(waitMs % 1000) * 1000};
    // Any hot-plug callbacks run during this call, filling pending_.
    libusb_handle_events_timeout_completed(context->Get(), &wait, nullptr);
    int delivered = 0;
    // Events are popped one at a time under mu_ and callbacks run with no lock held, so a callback
    // may call back into the backend; the subscriber list is copied again for each event.
    for (;; ++delivered) {
        std::pair<HotplugEvent, UsbDeviceInfo> event;
        {
            std::lock_guard lock(mu_);
            if (pending_.empty()) {
                break;
            }
            event = std::move(pending_.front());
            pending_.pop_front();
        }
        std::vector<HotplugCallback> callbacks;
        {
            std::lock_guard lock(hotplugMu_);
            for (const auto& entry : subscribers_) {
                callbacks.push_back(entry.second);
            }
        }
        for (const HotplugCallback& callback : callbacks) {
            callback(event.first, event.second);
        }
    }
    return delivered;
}

// Builds a fresh context and device list, carries over devices that match by bus, address and
// location, reports the rest as removed and new audio devices as arrived (only while hot-plug is
// registered), then moves the hot-plug registration and swaps the context.
void LibusbBackend::Rescan() {
    std::lock_guard scan(scanMu_);
    const std::shared_ptr<Context> old = CurrentContext();
    if (!old) {
        return;
    }
    InitFunction init = options_.init != nullptr ? options_.init : &libusb_init;
    libusb_context* ctx = nullptr;
    if (init(&ctx) != 0 || ctx == nullptr) {
        return;  // keep the list there is
    }
    auto fresh = std::make_shared<Context>(ctx);
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0 || list == nullptr) {
        // The fresh context is dropped here, which ends it, and the old one stays in use.
        return;
    }
    // Lock order here is scanMu_, hotplugMu_, then mu_.
    std::lock_guard hotplug(hotplugMu_);
    {
        std::lock_guard lock(mu_);
        // A device still at the same address on the same port is the same appearance and keeps
        // its node id; every other one has left (and may come back as one of the new devices).
        std::vector<bool> carried(static_cast<std::size_t>(n), false);
        for (NodeIdRegistry::Key key : registry_.Keys()) {
            auto* device = static_cast<libusb_device*>(const_cast<void*>(key));
            const std::string location = LocationOf(device);
            ssize_t match = -1;
            for (ssize_t i = 0; i < n && match < 0; ++i) {
                if (!carried[static_cast<std::size_t>(i)] &&
                    libusb_get_bus_number(list[i]) == libusb_get_bus_number(device) &&
                    libusb_get_device_address(list[i]) == libusb_get_device_address(device) &&
                    LocationOf(list[i]) == location) {
                    match = i;
                }
            }
            // If Rekey fails, the device is treated as departed below.
            if (match >= 0 && registry_.Rekey(device, list[match])) {
                carried[static_cast<std::size_t>(match)] = true;
                // The registry's single reference moves from the old device object to the matching
                // new one.
                libusb_ref_device(list[match]);
                libusb_unref_device(device);
                continue;
            }
            if (hotplugRegistered_) {
                if (auto id = registry_.Find(device)) {
                    if (auto it = audioDevices_.find(*id); it != audioDevices_.end()) {
                        pending_.emplace_back(HotplugEvent::Removed, it->second);
                    }
                }
            }
            ForgetLocked(device);
        }
        // Without hot-plug the new devices are not described here; the next Enumerate registers
        // them.
        if (hotplugRegistered_) {
            for (ssize_t i = 0; i < n; ++i) {
                if (carried[static_cast<std::size_t>(i)]) {
                    continue;
                }
                if (auto info = DescribeLocked(list[i])) {
                    pending_.emplace_back(HotplugEvent::Arrived, std::move(*info));
                }
            }
        }
    }
    libusb_free_device_list(list, 1);
    // hotplugMu_ is still held, so the registration cannot change between this check and the move
    // to the new context.
    if (hotplugRegistered_) {
        libusb_hotplug_deregister_callback(old->Get(), hotplugHandle_);
        hotplugRegistered_ = RegisterHotplugLocked(ctx);
    }
    std::lock_guard lock(contextMu_);
    context_ = std::move(fresh);  // the old context ends with the last handle opened on it
}

}  // namespace uafw::usb
