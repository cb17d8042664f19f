// SPDX-License-Identifier: MIT
#pragma once
// Helpers of the application-shell tests: a private temporary directory and file reads.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cctype>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/IniFile.h"
#include "config/Settings.h"

namespace apptest {

// Runs the test with the settings of `text` ("[Vorlo Config]" lines) and restores the previous.
class ScopedSettings {
public:
    explicit ScopedSettings(const std::string& text) : m_previous(g_pSettings) {
        m_settings.LoadFromText(text);
        g_pSettings = &m_settings;
    }
    ~ScopedSettings() { g_pSettings = m_previous; }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
    CIniFile m_settings;
    CIniFile* m_previous;
};

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        m_path =
            fs::temp_directory_path() / ("uafw_app_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

inline std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs the test with the given current directory and restores the previous one.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const fs::path& dir) : m_previous(fs::current_path()) {
        fs::current_path(dir);
    }
    ~ScopedCurrentDir() {
        std::error_code ec;
        fs::current_path(m_previous, ec);
    }

private:
    fs::path m_previous;
};

// Names a parameterised case after its "what" text: letters and digits kept, the rest '_'.
struct NameFromWhat {
    template <typename Info>
    std::string operator()(const Info& info) const {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    }
};

}  // namespace apptest
