// SPDX-License-Identifier: MIT
#pragma once
// The SHA-256 of an image, as the history records it: 64 lower-case hex digits.
#include <cstdint>
#include <span>
#include <string>

std::string ImageSha256(std::span<const std::uint8_t> bytes);
// The digest of a regular file's bytes; empty when it is none or cannot be read.
std::string FileSha256(const std::string& path);
