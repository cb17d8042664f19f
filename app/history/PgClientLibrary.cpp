// SPDX-License-Identifier: MIT
#include "app/history/PgClientLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace {

constexpr const char* kLibraryName = "libpq.so.5";

struct Loaded {
    PgClientLibrary functions;
    std::string error;
    bool ok = false;
};

template <typename F>
bool Find(void* handle, const char* name, F& function, std::string& error) {
    function = reinterpret_cast<F>(::dlsym(handle, name));
    if (function == nullptr)
        error = std::string(kLibraryName) + " has no " + name;
    return function != nullptr;
}

Loaded Load() {
    Loaded loaded;
    // The library stays loaded for the life of the process.
    void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        loaded.error = std::string("the PostgreSQL client library cannot be loaded: ") +
                       (why != nullptr ? why : kLibraryName);
        return loaded;
    }
    PgClientLibrary& f = loaded.functions;
    std::string& e = loaded.error;
    loaded.ok =
        Find(handle, "PQconnectdbParams", f.connectdbParams, e) &&
        Find(handle, "PQstatus", f.status, e) && Find(handle, "PQfinish", f.finish, e) &&
        Find(handle, "PQerrorMessage", f.errorMessage, e) && Find(handle, "PQexec", f.exec, e) &&
        Find(handle, "PQexecParams", f.execParams, e) &&
        Find(handle, "PQresultStatus", f.resultStatus, e) &&
        Find(handle, "PQntuples", f.ntuples, e) && Find(handle, "PQgetvalue", f.getvalue, e) &&
        Find(handle, "PQgetlength", f.getlength, e) &&
        Find(handle, "PQgetisnull", f.getisnull, e) && Find(handle, "PQclear", f.clear, e);
    return loaded;
}

}  // namespace

const PgClientLibrary* LoadPgClientLibrary(std::string& error) {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = Load(); });
    if (!loaded.ok) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.functions;
}
