#pragma once

#include "import/formats/LogFormat.h"
#include "import/formats/LogParser.h"

#include <QString>

#include <string_view>

// Lines of Squid's "common" and "combined" formats: client, ident, user, "[10/Oct/2000:13:55:36 -0700]",
// the quoted request line ("GET http://host/ HTTP/1.1"), status, reply size, and for "combined" the quoted
// referrer and user agent (anything after the size is not read). The user is all between the ident field
// and the time's " [", spaces included; the client address where it names nobody. The bytes are what the
// client received ("-" is none); the format does not log what it sent. The day is the local day (TZ) of the
// moment the time and its offset name.
class SquidCommonLog final : public LogParser
{
public:
    static bool recognises(std::string_view line);
    // A line of another form.
    inline static const QString kNotSquidCommon =
        QStringLiteral("строка не в формате common или combined журнала Squid");
    LineResult parse(std::string_view line, LogRecord& r, QString& what) override;

private:
    LogFormat::LocalDays m_days;
};
