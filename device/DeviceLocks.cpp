// SPDX-License-Identifier: MIT
#include "device/DeviceLocks.h"

#include <mutex>

namespace {
// This one mutex guards g_scope, so a scope change and a concurrent name lookup never see a
// half-written prefix.
std::mutex g_lock;
std::string g_scope;
}  // namespace

void SetDeviceLockScope(std::string_view scope) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_scope = scope;
}

std::string DeviceLockName(std::string_view name) {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_scope + std::string(name);
}
