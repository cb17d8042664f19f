// SPDX-License-Identifier: MIT
#pragma once
// A PostgreSQL server of the test's own: initdb into a temporary directory, listening on a Unix
// socket there only (no TCP port), started and stopped with pg_ctl. The server programs come from
// Debian's postgresql package (/usr/lib/postgresql/<version>/bin). initdb refuses to run as root:
// under root the server's programs run as "nobody", which then owns the directory.
#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace uafw_test {

class PgServer {
public:
    PgServer() = default;
    ~PgServer() {
        Stop();
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Creates the cluster and starts the server; false with the reason.
    bool Create(std::string& error) {
        m_bin = BinDirectory();
        if (m_bin.empty()) {
            error = "no initdb under /usr/lib/postgresql/*/bin (Debian package postgresql)";
            return false;
        }
        char pattern[] = "/tmp/uafw-pg-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            error = "mkdtemp failed";
            return false;
        }
        m_dir = pattern;
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr || ::chown(m_dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                error = "cannot hand " + m_dir + " to the user nobody";
                return false;
            }
        }
        if (!RunServerProgram({m_bin + "/initdb", "-D", Data(), "-U", "uafw", "-A", "trust",
                               "--no-sync", "-E", "UTF8", "--locale=C"})) {
            error = "initdb failed: " + Log("initdb.log");
            return false;
        }
        if (!Start()) {
            error = "the server did not start: " + Log("server.log");
            return false;
        }
        return true;
    }
    bool Start() {
        m_bRunning = RunServerProgram({m_bin + "/pg_ctl", "-D", Data(), "-l", m_dir + "/server.log",
                                       "-w", "-t", "60", "-o",
                                       "-k " + m_dir + " -c listen_addresses= -F", "start"});
        return m_bRunning;
    }
    bool Stop() {
        if (!m_bRunning)
            return true;
        m_bRunning = !RunServerProgram(
            {m_bin + "/pg_ctl", "-D", Data(), "-w", "-t", "60", "-m", "fast", "stop"});
        return !m_bRunning;
    }
    // The URI a client connects with: the socket directory as host, user "uafw".
    std::string Uri() const { return "postgresql://uafw@/postgres?host=" + m_dir; }
    const std::string& Directory() const { return m_dir; }

private:
    static std::string BinDirectory() {
        glob_t found{};
        std::string dir;
        if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 &&
            found.gl_pathc > 0) {
            // The newest version sorts last.
            dir = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
        }
        ::globfree(&found);
        return dir;
    }
    std::string Data() const { return m_dir + "/data"; }
    std::string Log(const char* name) const {
        std::FILE* f = std::fopen((m_dir + "/" + name).c_str(), "r");
        std::string text;
        if (f == nullptr)
            return text;
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
        return text;
    }
    // Runs a server program (as "nobody" under root) with its output in initdb.log; true on
    // exit status 0.
    bool RunServerProgram(std::vector<std::string> args) {
        if (::geteuid() == 0)
            args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "nobody", "--"});
        const std::string log = m_dir + "/initdb.log";
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (std::freopen(log.c_str(), "a", stdout) == nullptr ||
                std::freopen(log.c_str(), "a", stderr) == nullptr || ::chdir(m_dir.c_str()) != 0)
                ::_exit(126);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    std::string m_bin;
    std::string m_dir;
    bool m_bRunning = false;
};

}  // namespace uafw_test
