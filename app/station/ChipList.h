// SPDX-License-Identifier: MIT
#pragma once
// "-list": the attached USB audio devices, read-only. One line per device with an AudioControl
// interface: its port path, VID:PID:REV, manufacturer, product and serial, whether the tool
// accepts it (and why not: identity not in the list, no extension unit, no access), and for an
// accepted chip its chip type, running firmware version and the memory it boots from. An accepted
// chip is opened to read those, never reset or written; Result.txt and burn_result.txt are not
// touched. With -json each line is one JSON object.
#include <cstdint>
#include <string>
#include <vector>

struct ChipListEntry {
    std::string port;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::uint16_t rev = 0;
    std::string manufacturer;
    std::string product;
    std::string serial;
    bool accepted = false;
    std::string reason;  // why it is not accepted; empty when it is
    std::string chipType;
    std::string firmwareVersion;
    std::string bootMemory;
};

// The text line and the JSON line of one entry.
std::string ChipListLine(const ChipListEntry& entry);
std::string ChipListJsonLine(const ChipListEntry& entry, bool virtualChips);

class CChipList {
public:
    // Looks at every attached device through the current USB backend and the flow object.
    std::vector<ChipListEntry> Collect();
    // Prints the list on standard output (text or JSON lines); returns the exit status: 0, or 1
    // when no USB audio device is attached (said on standard error).
    int Run(bool json);

private:
    // Opens the accepted chip on `entry.port` and fills in what it tells; a refusal of the open
    // makes the entry not accepted, with its reason.
    void ReadAcceptedChip(ChipListEntry& entry);
};
