// SPDX-License-Identifier: MIT
#include "platform/usb/NodeIdRegistry.h"

namespace uafw::usb {

// Returns the stored id for a known key without touching the counter; a new key takes the next
// free id, and ids start at 1.
std::uint32_t NodeIdRegistry::Acquire(Key key, bool& added) {
    if (auto it = ids_.find(key); it != ids_.end()) {
        added = false;
        return it->second;
    }
    // 0 means "no node"; after a wrap-around skip it and any id still in use.
    while (next_ == 0 || keys_.count(next_) != 0) {
        ++next_;
    }
    const std::uint32_t id = next_++;
    // Both maps are written together, so ids_ and keys_ always mirror each other, and Find and
    // KeyOf agree.
    ids_[key] = id;
    keys_[id] = key;
    added = true;
    return id;
}

std::optional<std::uint32_t> NodeIdRegistry::Find(Key key) const {
    if (auto it = ids_.find(key); it != ids_.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::optional<NodeIdRegistry::Key> NodeIdRegistry::KeyOf(std::uint32_t id) const {
    if (auto it = keys_.find(id); it != keys_.end()) {
        return it->second;
    }
    return std::nullopt;
}

// Clears both directions but leaves next_ as it is, so the freed id is not the next one handed
// out.
std::uint32_t NodeIdRegistry::Forget(Key key) {
    auto it = ids_.find(key);
    if (it == ids_.end()) {
        return 0;
    }
    const std::uint32_t id = it->second;
    keys_.erase(id);
    ids_.erase(it);
    return id;
}

bool NodeIdRegistry::Rekey(Key from, Key to) {
    auto it = ids_.find(from);
    // Refusing a `to` that is already registered keeps one id per key. Example: A holding 7, moved
    // to B, leaves ids_ {B: 7} and keys_ {7: B}.
    if (it == ids_.end() || ids_.count(to) != 0) {
        return false;
    }
    const std::uint32_t id = it->second;
    ids_.erase(it);
    ids_[to] = id;
    keys_[id] = to;
    return true;
}

// Keys come out in the map's pointer-address order, not in id order.
std::vector<NodeIdRegistry::Key> NodeIdRegistry::Keys() const {
    std::vector<Key> keys;
    keys.reserve(ids_.size());
    for (const auto& entry : ids_) {
        keys.push_back(entry.first);
    }
    return keys;
}

}  // namespace uafw::usb
