/*
 * Turns a list of people kept as text into PersonLine entries. The bytes are decoded first, then
 * the first line that is not blank decides between the CSV reader and the column reader. The CSV
 * path cuts the whole text into records, since a quoted field may span lines, while the column
 * path works line by line. Both carry the line number along for messages, and the first entry that
 * cannot be taken throws, so the caller gets a complete list or none.
 */
#include "users/PeopleFile.h"

#include "import/Cp1251.h"
#include "data/FailureReason.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

namespace PeopleFile {

namespace {

QString whereText(const QString& fileName, int line)
{
    return QStringLiteral("Файл %1, строка %2").arg(QDir::toNativeSeparators(fileName)).arg(line);
}

// A login column: one login, or several of one person separated by "|".
QStringList splitList(const QString& text)
{
    // Empty parts are dropped: "a | |b|" gives a and b, and a field holding nothing but bars gives
    // an empty list, which the login check in parseCsv then rejects.
    QStringList out;
    for (const QString& part : text.split(QLatin1Char('|'))) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

// `line` is where the record starts, which matters for messages when a quoted field runs over
// several lines.
struct Record
{
    int line = 0;
    QStringList fields;
};

// Fields as spreadsheets write them: a quoted field may hold the separator, a doubled quote and line breaks.
QList<Record> csvRecords(const QString& text, QChar sep, const QString& fileName)
{
    QList<Record> out;
    Record current;
    QString field;
    // The state within a field: `quoted` between the quotes, `fieldStarted` once a non-blank or an
    // opening quote was seen, `afterQuote` from the closing quote to the next separator or line
    // end.
    bool quoted = false;
    bool fieldStarted = false;
    bool afterQuote = false;
    int line = 1;
    current.line = 1;
    const auto endField = [&] {
        current.fields << field;
        field.clear();
        fieldStarted = false;
        afterQuote = false;
    };
    // Records with nothing but blanks, such as an empty line or ";;", are dropped. The next record
    // takes its number from `line`, so the caller has to count the line break before calling this.
    const auto endRecord = [&] {
        endField();
        bool empty = true;
        for (const QString& f : std::as_const(current.fields))
            empty = empty && f.trimmed().isEmpty();
        if (!empty)
            out << current;
        current = Record();
        current.line = line;
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote stands for one: "a""b" in quotes reads as a"b. The second one is
                // skipped so that it does not close the field.
                if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                    afterQuote = true;
                }
            } else {
                // A CR LF pair inside quotes counts as one line through its LF, and both
                // characters stay in the field.
                if (c == QLatin1Char('\n'))
                    ++line;
                field += c;
            }
            continue;
        }
        if (c == sep) {
            endField();
        } else if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) {
            // The CR of a CR LF pair is passed over and the LF ends the record; otherwise the pair
            // would count as two lines.
            continue;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            ++line;
            endRecord();
        } else if (c == QLatin1Char('"') && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
            // Drops the blanks that stood before the opening quote. A quote met after other text
            // does not come here and is kept as an ordinary character.
            field.clear();
        } else if (afterQuote) {
            // Blanks after a closing quote are a spreadsheet's padding; anything else is a broken field.
            if (!c.isSpace())
                throw PeopleError(whereText(fileName, current.line),
                                  QStringLiteral("после закрывающей кавычки стоит \"%1\"").arg(c));
        } else {
            if (!c.isSpace())
                fieldStarted = true;
            field += c;
        }
    }
    if (quoted)
        throw PeopleError(whereText(fileName, current.line), QStringLiteral("кавычка не закрыта"));
    // Closes a last line without a line break. When the text does end in one, this record is blank
    // and is dropped.
    endRecord();
    return out;
}

// The fields must match one language's titles in order, at least the first two, with blank columns
// allowed after the third. "Login;Name" and "login,name,groups,," pass; "login;Anna" and a mix of
// both languages do not.
bool isHeader(const QStringList& fields)
{
    static const QStringList ru = {QStringLiteral("логин"), QStringLiteral("имя"), QStringLiteral("группы")};
    static const QStringList en = {QStringLiteral("login"), QStringLiteral("name"), QStringLiteral("groups")};
    if (fields.size() < 2)
        return false;
    for (const QStringList* names : {&ru, &en}) {
        bool all = true;
        for (qsizetype i = 0; i < fields.size() && all; ++i) {
            const QString f = QString(fields[i]).remove(QLatin1Char('"')).trimmed().toLower();
            all = i < names->size() ? f == names->at(i) : f.isEmpty();
        }
        if (all)
            return true;
    }
    return false;
}

QStringList textLines(const QString& text)
{
    QString t = text;
    // The pairs are replaced before the single CRs, so a CR LF gives one break and the line
    // numbers stay right.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t.split(QLatin1Char('\n'));
}

bool isCommentOrBlank(const QString& line)
{
    const QString t = line.trimmed();
    return t.isEmpty() || t.startsWith(QLatin1Char('#'));
}

// The CSV separator of a line, if the line reads as CSV: a quote first, or ";" or "," before any blank.
std::optional<QChar> csvSeparator(const QString& line)
{
    // Blanks around the "|" between one person's logins still belong to the first field.
    static const QRegularExpression bar(QStringLiteral("\\s*\\|\\s*"));
    // "ivanov | petrov;Ivan" becomes "ivanov|petrov;Ivan", so the blanks around the bar do not end
    // the search below before it reaches the semicolon.
    const QString t = QString(line).replace(bar, QStringLiteral("|")).trimmed();
    if (t.startsWith(QLatin1Char('"'))) {
        // The search starts behind the closing quote, so in a line like "a;b",c the comma is found
        // and not the semicolon inside the quotes. A quoted field with no separator after it is
        // read with ";".
        const qsizetype close = t.indexOf(QLatin1Char('"'), 1);
        for (qsizetype i = close < 0 ? t.size() : close + 1; i < t.size(); ++i)
            if (t[i] == QLatin1Char(';') || t[i] == QLatin1Char(','))
                return t[i];
        return QLatin1Char(';');
    }
    for (const QChar c : t) {
        if (c == QLatin1Char(';') || c == QLatin1Char(','))
            return c;
        // A blank before any separator means columns: in "ivanov Smith, John" the comma belongs to
        // the display name.
        if (c.isSpace())
            return std::nullopt;
    }
    return std::nullopt;
}

Contents parseCsv(const QString& text, QChar sep, const QString& fileName)
{
    Contents out;
    out.kind = Kind::Csv;
    QList<Record> records = csvRecords(text, sep, fileName);
    if (!records.isEmpty() && isHeader(records.front().fields))
        records.removeFirst();
    for (const Record& r : std::as_const(records)) {
        const QString where = whereText(fileName, r.line);
        for (qsizetype i = 3; i < r.fields.size(); ++i)
            if (!r.fields[i].trimmed().isEmpty())
                throw PeopleError(where, QStringLiteral("больше трех полей (логин, имя, группы)"));
        PersonLine p;
        p.where = where;
        p.logins = splitList(r.fields.value(0));
        if (p.logins.isEmpty())
            throw PeopleError(where, QStringLiteral("не указан логин"));
        // A blank name stays "not given", so loading the entry leaves the stored display name
        // alone.
        const QString name = r.fields.value(1).trimmed();
        if (!name.isEmpty())
            p.name = name;
        // Only the presence of the third field counts. "ivanov;Ivan" leaves the groups not given,
        // while "ivanov;Ivan;" gives an empty list, which in an exact load takes him out of all
        // his groups.
        if (r.fields.size() >= 3)
            p.groups = splitList(r.fields[2]);
        out.people << p;
    }
    return out;
}

// Splits off the first field of a line separated by Tabs or blanks; the rest comes back trimmed.
QString takeField(QString& rest)
{
    rest = rest.trimmed();
    qsizetype i = 0;
    while (i < rest.size() && !rest[i].isSpace())
        ++i;
    QString field = rest.left(i);
    rest = rest.mid(i).trimmed();
    return field;
}

// Accepts the digits 0 to 9 only, without sign or blanks. Nothing is converted, so the length of
// the number does not matter.
bool isWholeNumber(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

Contents parseColumns(const QStringList& lines, const QString& fileName)
{
    bool groups = false;
    bool any = false;
    for (const QString& line : lines) {
        if (isCommentOrBlank(line))
            continue;
        QString rest = line;
        takeField(rest);
        const QString second = takeField(rest);
        // The file is a group file only if the second field is a number on each line that counts;
        // one other line settles it as a name file for good. With "ivanov 7 Sales" followed by
        // "petrov Peter", the first line is then read as a person named "7 Sales".
        groups = (!any || groups) && isWholeNumber(second);
        any = true;
    }
    Contents out;
    out.kind = groups ? Kind::Groups : Kind::Names;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isCommentOrBlank(lines[i]))
            continue;
        // Comments and blank lines are counted too, so the number matches what an editor shows.
        const QString where = whereText(fileName, static_cast<int>(i + 1));
        QString rest = lines[i];
        PersonLine p;
        p.where = where;
        p.logins = splitList(takeField(rest));
        if (p.logins.isEmpty())
            throw PeopleError(where, QStringLiteral("не указан логин"));
        if (groups) {
            // The group number only served to recognise the format; groups are known by name. What
            // remains may contain blanks, and a person in several groups has one line for each.
            takeField(rest);
            if (rest.isEmpty())
                throw PeopleError(where, QStringLiteral("не указано название группы"));
            p.groups = QStringList{rest};
        } else {
            if (rest.isEmpty())
                throw PeopleError(where, QStringLiteral("не указано имя пользователя"));
            p.name = rest;
        }
        out.people << p;
    }
    return out;
}

} // namespace

QString decode(const QByteArray& bytes)
{
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    // Stateless makes a sequence cut off at the end of the bytes an error, instead of being held
    // back for a next call that never comes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(view);
    // Asked only after the text was produced, since the error shows up while decoding. The
    // fallback then reads the same bytes again from the start.
    if (!utf8.hasError())
        return text;
    return Cp1251::decode(std::string_view(view.data(), static_cast<std::size_t>(view.size())));
}

Contents parse(const QString& text, const QString& fileName)
{
    const QStringList lines = textLines(text);
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        // The first line with something on it tells the kind: a header or a CSV line, or columns.
        for (const QChar sep : {QLatin1Char(';'), QLatin1Char(',')})
            if (isHeader(line.split(sep)))
                return parseCsv(text, sep, fileName);
        // A "#" line opens a column file, as the CSV reader knows no comments.
        if (!line.trimmed().startsWith(QLatin1Char('#'))) {
            if (const auto sep = csvSeparator(line))
                return parseCsv(text, *sep, fileName);
        }
        // Later lines have no say in the choice of format.
        break;
    }
    return parseColumns(lines, fileName);
}

Contents read(const QString& path)
{
    QFile file(path);
    // There is no line to name yet, so the message carries just the path and the reason.
    if (!file.open(QIODevice::ReadOnly))
        throw PeopleError(QStringLiteral("Файл %1").arg(QDir::toNativeSeparators(path)),
                          QStringLiteral("не удалось прочитать: %1").arg(failureReason(file)));
    return parse(decode(file.readAll()), path);
}

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Csv:
        return QStringLiteral("CSV");
    case Kind::Names:
        return QStringLiteral("файл имен");
    case Kind::Groups:
        return QStringLiteral("файл групп");
    }
    return {};
}

} // namespace PeopleFile
