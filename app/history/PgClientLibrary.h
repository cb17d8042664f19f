// SPDX-License-Identifier: MIT
#pragma once
// The PostgreSQL client library (libpq), loaded when a line's history server is first named: a
// station that keeps its history in SQLite never loads it, nor the dozen libraries it pulls in.
#include <libpq-fe.h>

#include <string>

struct PgClientLibrary {
    decltype(&PQconnectdbParams) connectdbParams = nullptr;
    decltype(&PQstatus) status = nullptr;
    decltype(&PQfinish) finish = nullptr;
    decltype(&PQerrorMessage) errorMessage = nullptr;
    decltype(&PQexec) exec = nullptr;
    decltype(&PQexecParams) execParams = nullptr;
    decltype(&PQresultStatus) resultStatus = nullptr;
    decltype(&PQntuples) ntuples = nullptr;
    decltype(&PQgetvalue) getvalue = nullptr;
    decltype(&PQgetlength) getlength = nullptr;
    decltype(&PQgetisnull) getisnull = nullptr;
    decltype(&PQclear) clear = nullptr;
};

// The library's functions, loaded on the first call; nullptr with the reason when libpq.so.5
// cannot be loaded (Debian package libpq5).
const PgClientLibrary* LoadPgClientLibrary(std::string& error);
