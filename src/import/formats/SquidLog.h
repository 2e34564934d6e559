#pragma once

#include "import/formats/LogFormat.h"
#include "import/formats/LogParser.h"

#include <QString>

#include <string_view>

// Lines of Squid's native access.log: time (Unix, with milliseconds), elapsed, client, action/status,
// bytes, method, URL, user, hierarchy/peer, content type, separated by blanks, perhaps followed by the
// headers log_mime_hdrs adds. Each line is one request: its bytes are what the client received; the native
// format does not log what it sent. Squid writes a user's spaces as they are, so the user is what lies
// between the URL and the last two fields.
class SquidLog final : public LogParser
{
public:
    // Whether a line has the native form.
    static bool recognises(std::string_view line);
    // A line of another form.
    inline static const QString kNotSquid = QStringLiteral("строка не в формате журнала Squid");
    // The user is the client address where the user field names nobody (LogFormat::chargedLogin). A denied
    // request that asks for a login (407) and Squid's own "error:" transactions are left out.
    LineResult parse(std::string_view line, LogRecord& r, QString& what) override;

private:
    LogFormat::LocalDays m_days;
};
