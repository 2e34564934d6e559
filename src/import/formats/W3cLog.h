#pragma once

#include "import/formats/LogFormat.h"
#include "import/formats/LogParser.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Lines of a W3C extended log: directives begin with "#", and "#Fields:" names the columns of the data
// lines after it (it may come again with other columns). Date and time are UTC; "date-local" and
// "time-local" (where there is no "time") are the local ones, taken as written. Fields are separated by
// blanks, or, on a data line that holds a Tab (ISA Server and TMG, whose user agent holds spaces), by Tabs
// only. "-" and "" are fields without a value. A request answered 407 (the proxy asking for a login) and
// one with neither user nor client (the proxy's own) are left out. ISA's "action" Denied is the proxy's own
// refusal, except an anonymous one answered 12209, which is its asking for a login (left out); Failed (the
// proxy could not fetch the reply) stays traffic, as any other line. "s-object-source" Cache... is a reply
// served from the cache.
class W3cLog final : public LogParser
{
public:
    // Whether a first line is a W3C directive.
    static bool recognises(std::string_view line);

    // The format's own reasons for bad input.
    inline static const QString kNoFields = QStringLiteral("строка данных до директивы #Fields:");
    inline static const QString kMoreFields = QStringLiteral("полей больше, чем названо в директиве #Fields:");
    inline static const QString kBadDate = QStringLiteral("дата или время не распознаны");
    inline static const QString kNoDate = QStringLiteral("нет даты: ни поля date, ни директивы #Date:");
    static QString missingField(const QString& names);
    LineResult parse(std::string_view line, LogRecord& r, QString& what) override;
    // The directives among whole lines: they are the lines that begin with '#', and few.
    void noteLayout(std::string_view lines) override;
    // The columns and the directive's date another reader has from the directives it met, so a part of the
    // file is read as the lines before it left the layout.
    void takeLayout(const LogParser& from) override;
    void allowNoBytes(bool allow) override { m_noBytes = allow; }
    std::string layoutLines() const override { return m_dateLine + m_fieldsLine; }

private:
    LineResult directive(std::string_view line, QString& what);
    bool split(std::string_view line);
    void splitTabs(std::string_view line);

    static constexpr int kAbsent = -1;
    struct Columns
    {
        int date = kAbsent;
        int time = kAbsent;
        int user = kAbsent;
        int client = kAbsent;
        int rdns = kAbsent;
        int host = kAbsent;
        int uri = kAbsent;
        // A web server's path alone (IIS), where there is no cs-uri: a request without a site.
        int uriStem = kAbsent;
        // ISA Server's name of the host asked, where the line has no URL (its firewall's lines).
        int remoteHost = kAbsent;
        int received = kAbsent;
        // The bytes sent to the client under the name some proxies give them, where there is no sc-bytes.
        int bytes = kAbsent;
        int sent = kAbsent;
        int status = kAbsent;
        // IIS's advanced logging: the local date and time, taken as written.
        int dateLocal = kAbsent;
        int timeLocal = kAbsent;
        // ISA Server and TMG: what the proxy did with the request ("Allowed", "Denied", "Failed"), and where
        // the reply came from ("Inet", "Cache"...).
        int action = kAbsent;
        int objectSource = kAbsent;
        int count = 0;
    };
    bool m_haveFields = false;
    bool m_noBytes = false;
    // The last "#Date:" and "#Fields:" lines taken, each with a line end.
    std::string m_dateLine;
    std::string m_fieldsLine;
    Columns m_cols;
    std::vector<std::string_view> m_values;
    std::optional<std::int64_t> m_directiveDate; // days, from "#Date:"
    std::string m_lastDate;
    std::int64_t m_lastDays = 0;
    LogFormat::LocalDays m_days;
};
