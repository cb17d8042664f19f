// SPDX-License-Identifier: MIT
#include "app/UsbBackendChoice.h"

#include <cstdlib>

#include "platform/usb/LibusbBackend.h"
#include "sim/SimBackend.h"

// Releasing here keeps the process-wide current backend from pointing at a backend this object has
// destroyed.
CUsbBackendChoice::~CUsbBackendChoice() {
    Release();
}

// UAFW_SIM set but empty counts as not chosen, the same test Install uses.
bool CUsbBackendChoice::VirtualChipsChosen() {
    return !VirtualChipDirs().empty();
}

std::string CUsbBackendChoice::VirtualChipDirs() {
    const char* sim = std::getenv("UAFW_SIM");
    return sim != nullptr ? sim : "";
}

std::string CUsbBackendChoice::VirtualChipsNotice() {
    return "uafwtool: using virtual chips from " + VirtualChipDirs() + " (UAFW_SIM)";
}

std::string CUsbBackendChoice::TitleSuffix() {
    return VirtualChipsChosen() ? " (virtual chips)" : "";
}

bool CUsbBackendChoice::Install(std::string& error) {
    // Release comes first, so a repeated Install uninstalls and frees the previous backend before
    // choosing again.
    Release();
    const char* sim = std::getenv("UAFW_SIM");
    if (sim != nullptr && *sim != '\0') {
        auto backend = uafw::sim::SimBackend::FromStateDirs(sim, error);
        // On failure nothing is installed and m_backend stays empty. The error text comes from
        // FromStateDirs.
        if (!backend)
            return false;
        m_backend = std::move(backend);
        m_bSimulated = true;
    } else {
        m_backend = std::make_unique<uafw::usb::LibusbBackend>();
        m_bSimulated = false;
    }
    uafw::usb::SetCurrentUsbBackend(m_backend.get());
    return true;
}

void CUsbBackendChoice::Release() {
    // The global is cleared only while it still points at this object's backend, so a backend
    // installed by anyone else stays current.
    if (m_backend && uafw::usb::CurrentUsbBackend() == m_backend.get()) {
        uafw::usb::SetCurrentUsbBackend(nullptr);
    }
    m_backend.reset();
    m_bSimulated = false;
}
