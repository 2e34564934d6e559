#pragma once

#include "import/LogFormat.h"

#include <QString>

#include <string_view>

// Lines of Squid's native access.log: time (Unix, with milliseconds), elapsed, client, action/status,
// bytes, method, URL, user, hierarchy/peer, content type, separated by blanks. Each line is one request:
// its bytes are what the client received; the native format does not log what it sent.
class SquidLog
{
public:
    // Whether a line has the native form.
    static bool looksLike(std::string_view line);
    // The user is the client address where the user field is "-".
    LogFormat::LineResult parse(std::string_view line, LogFormat::Record& r, QString& what);

private:
    LogFormat::LocalDays m_days;
};
