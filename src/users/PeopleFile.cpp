#include "users/PeopleFile.h"

#include "data/FailureReason.h"
#include "import/Cp1251.h"
#include "import/formats/FormatTable.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

namespace PeopleFile {

namespace {

QString nativeName(const QString& fileName)
{
    return QDir::toNativeSeparators(fileName);
}

QString whereText(const QString& fileName, int line)
{
    return QStringLiteral("Файл %1, строка %2").arg(nativeName(fileName)).arg(line);
}

// A value as the program keeps it: a Tab is a blank there, since the listings are Tab-separated.
QString cleanValue(const QString& text)
{
    return QString(text).replace(QLatin1Char('\t'), QLatin1Char(' ')).trimmed();
}

// A login column: one login, or several of one person separated by "|".
QStringList splitList(const QString& text)
{
    QStringList out;
    for (const QString& part : text.split(QLatin1Char('|'))) {
        const QString t = cleanValue(part);
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

// The line of a position: CR LF, CR and LF each end one.
int lineAt(const QString& text, qsizetype pos)
{
    int line = 1;
    for (qsizetype i = 0; i < pos && i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\n'))
            ++line;
        else if (text[i] == QLatin1Char('\r') && (i + 1 >= text.size() || text[i + 1] != QLatin1Char('\n')))
            ++line;
    }
    return line;
}

struct Decoded
{
    QString text;
    bool utf16 = false;
    // Bytes of no encoding the file may have: said after the look for a proxy's log, whose lines are still there.
    std::optional<PeopleError> error;
};

Decoded decode(const QByteArray& bytes, const QString& fileName)
{
    QByteArrayView view(bytes);
    if (view.startsWith("\xFF\xFE") || view.startsWith("\xFE\xFF")) {
        // Excel's "Unicode text" and Notepad's "Unicode": UTF-16 behind its mark. Read unit by unit, so a
        // character cut at the end or a lone half of a pair is found, and where.
        const bool le = view.front() == '\xFF';
        Decoded out{QString(), true, std::nullopt};
        out.text.reserve((view.size() - 2) / 2);
        for (qsizetype i = 2; i + 1 < view.size(); i += 2) {
            const auto a = static_cast<unsigned char>(view[i]);
            const auto b = static_cast<unsigned char>(view[i + 1]);
            out.text += QChar(static_cast<char16_t>(le ? (b << 8 | a) : (a << 8 | b)));
        }
        qsizetype bad = view.size() % 2 != 0 ? out.text.size() : -1;
        for (qsizetype i = 0; i < out.text.size() && bad < 0; ++i) {
            const QChar c = out.text[i];
            if (c.isHighSurrogate() && (i + 1 >= out.text.size() || !out.text[i + 1].isLowSurrogate()))
                bad = i;
            else if (c.isHighSurrogate())
                ++i;
            else if (c.isLowSurrogate())
                bad = i;
        }
        if (bad >= 0)
            out.error =
                PeopleError(whereText(fileName, lineAt(out.text, bad)), QStringLiteral("текст UTF-16 поврежден"));
        return out;
    }
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(view);
    if (!utf8.hasError())
        return {text, false, std::nullopt};
    Decoded out{Cp1251::decode(std::string_view(view.data(), static_cast<std::size_t>(view.size()))), false,
                std::nullopt};
    // The one byte Windows-1251 leaves undefined: the file is in neither encoding.
    if (const qsizetype bad = view.indexOf('\x98'); bad >= 0)
        out.error = PeopleError(whereText(fileName, lineAt(out.text, bad)),
                                QStringLiteral("байт 0x98: файл не в кодировке UTF-8 и не в Windows-1251"));
    return out;
}

// A control character is no part of a name or a login; inside a quoted field a line break or Tab is a blank.
void refuseControls(const QString& text, const QString& fileName)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 && c != u'\t' && c != u'\r' && c != u'\n')
            throw PeopleError(whereText(fileName, lineAt(text, i)),
                              QStringLiteral("управляющий символ с кодом 0x%1 (файл не текстовый?)")
                                  .arg(static_cast<int>(c), 2, 16, QLatin1Char('0')));
    }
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
                if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                    afterQuote = true;
                }
            } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                // A line break in a cell (Alt+Enter) is one blank: a stored name is one line.
                if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                    ++i;
                ++line;
                field += QLatin1Char(' ');
            } else if (c == QLatin1Char('\t')) {
                field += QLatin1Char(' ');
            } else {
                field += c;
            }
            continue;
        }
        if (c == sep) {
            endField();
        } else if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) {
            continue;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            ++line;
            endRecord();
        } else if (c == QLatin1Char('"') && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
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
    endRecord();
    return out;
}

enum class Column
{
    None,
    Login,
    Name,
    Groups,
};

// A header's field, in any letter case, quoted or not, the first one perhaps behind a byte order mark.
Column columnOf(const QString& field)
{
    const QString f = QString(field).remove(QChar(0xFEFF)).remove(QLatin1Char('"')).trimmed().toLower();
    if (f == QLatin1String("login") || f == QStringLiteral("логин"))
        return Column::Login;
    if (f == QLatin1String("name") || f == QLatin1String("display") || f == QStringLiteral("имя") ||
        f == QStringLiteral("фио"))
        return Column::Name;
    if (f == QLatin1String("groups") || f == QLatin1String("department") || f == QStringLiteral("группы") ||
        f == QStringLiteral("отдел"))
        return Column::Groups;
    return Column::None;
}

// A header names at least two columns.
bool isHeader(const QStringList& fields)
{
    int named = 0;
    for (const QString& f : fields)
        named += columnOf(f) != Column::None ? 1 : 0;
    return named >= 2;
}

// Where the columns are: login, name, groups without a header; as the header names them with one.
struct Columns
{
    qsizetype login = 0;
    qsizetype name = 1;
    qsizetype groups = 2;
    bool header = false;
};

Columns headerColumns(const Record& header, const QString& fileName)
{
    Columns c{-1, -1, -1, true};
    const QString where = whereText(fileName, header.line);
    for (qsizetype i = 0; i < header.fields.size(); ++i) {
        qsizetype* slot = nullptr;
        switch (columnOf(header.fields[i])) {
        case Column::Login:
            slot = &c.login;
            break;
        case Column::Name:
            slot = &c.name;
            break;
        case Column::Groups:
            slot = &c.groups;
            break;
        case Column::None:
            continue;
        }
        if (*slot >= 0)
            throw PeopleError(where, QStringLiteral("в заголовке два столбца одного смысла: «%1» и «%2»")
                                         .arg(cleanValue(header.fields[*slot]), cleanValue(header.fields[i])));
        *slot = i;
    }
    if (c.login < 0)
        throw PeopleError(where, QStringLiteral("в заголовке нет столбца логина (логин или login)"));
    return c;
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
    const QString t = QString(line).replace(bar, QStringLiteral("|")).trimmed();
    if (t.startsWith(QLatin1Char('"'))) {
        const qsizetype close = t.indexOf(QLatin1Char('"'), 1);
        for (qsizetype i = close < 0 ? t.size() : close + 1; i < t.size(); ++i)
            if (t[i] == QLatin1Char(';') || t[i] == QLatin1Char(',') || t[i] == QLatin1Char('\t'))
                return t[i];
        return QLatin1Char(';');
    }
    for (const QChar c : t) {
        if (c == QLatin1Char(';') || c == QLatin1Char(','))
            return c;
        if (c.isSpace())
            return std::nullopt;
    }
    return std::nullopt;
}

// The separator a header line uses, if the line is a header.
std::optional<QChar> headerSeparator(const QString& line)
{
    for (const QChar sep : {QLatin1Char(';'), QLatin1Char(','), QLatin1Char('\t')})
        if (isHeader(line.split(sep)))
            return sep;
    return std::nullopt;
}

QString separatorName(QChar sep)
{
    return sep == QLatin1Char('\t') ? QStringLiteral("Tab") : QString(sep);
}

// A refusal of a line that does not fit the kind another line has: "as the lines above" or "as line N".
QString unlikeText(const QString& what, int line, int fitting)
{
    const QString as = fitting < line ? QStringLiteral("строки выше") : QStringLiteral("строка %1").arg(fitting);
    return QStringLiteral("не строка %1, как %2; вид файла задается параметром --kind csv|names|groups").arg(what, as);
}

// The line of a CSV that reads as one, guessed or forced: 0 for a forced kind, which has no such line.
struct CsvKind
{
    QChar sep = QLatin1Char(';');
    int fittingLine = 0;
};

Contents parseCsv(const QString& text, const CsvKind& kind, const QString& fileName)
{
    Contents out;
    out.kind = Kind::Csv;
    QList<Record> records = csvRecords(text, kind.sep, fileName);
    Columns columns;
    if (!records.isEmpty() && isHeader(records.front().fields)) {
        columns = headerColumns(records.front(), fileName);
        records.removeFirst();
    }
    for (const Record& r : std::as_const(records)) {
        const QString where = whereText(fileName, r.line);
        if (kind.fittingLine > 0 && r.fields.size() < 2)
            throw PeopleError(where,
                              QStringLiteral("нет разделителя «%1»: ").arg(separatorName(kind.sep)) +
                                  unlikeText(QStringLiteral("CSV (логин;имя;группы)"), r.line, kind.fittingLine));
        if (!columns.header) {
            for (qsizetype i = 3; i < r.fields.size(); ++i)
                if (!r.fields[i].trimmed().isEmpty())
                    throw PeopleError(where, QStringLiteral("больше трех полей (логин, имя, группы)"));
        }
        PersonLine p;
        p.where = where;
        p.logins = splitList(r.fields.value(columns.login));
        if (p.logins.isEmpty())
            throw PeopleError(where, QStringLiteral("не указан логин"));
        if (columns.name >= 0) {
            const QString name = cleanValue(r.fields.value(columns.name));
            if (!name.isEmpty())
                p.name = name;
        }
        if (columns.groups >= 0 && r.fields.size() > columns.groups)
            p.groups = splitList(r.fields[columns.groups]);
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

// A group file's line: login, group number, group name.
bool fitsGroups(const QString& line)
{
    QString rest = line;
    const QString login = takeField(rest);
    const QString number = takeField(rest);
    return !login.isEmpty() && isWholeNumber(number) && !rest.isEmpty();
}

// The first line (numbered from 1) that is no comment and fits, or 0.
int firstFitting(const QStringList& lines, bool (*fits)(const QString&))
{
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (!isCommentOrBlank(lines[i]) && fits(lines[i]))
            return static_cast<int>(i + 1);
    return 0;
}

bool allFit(const QStringList& lines, bool (*fits)(const QString&))
{
    for (const QString& line : lines)
        if (!isCommentOrBlank(line) && !fits(line))
            return false;
    return true;
}

// `fittingLine` as for CsvKind: the line whose form the others must have, 0 when the kind was forced.
Contents parseColumns(const QStringList& lines, Kind kind, int fittingLine, const QString& fileName)
{
    Contents out;
    out.kind = kind;
    const bool groups = kind == Kind::Groups;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isCommentOrBlank(lines[i]))
            continue;
        const int line = static_cast<int>(i + 1);
        const QString where = whereText(fileName, line);
        QString rest = lines[i];
        PersonLine p;
        p.where = where;
        p.logins = splitList(takeField(rest));
        if (p.logins.isEmpty())
            throw PeopleError(where, QStringLiteral("не указан логин"));
        if (groups) {
            const QString number = takeField(rest);
            if (isWholeNumber(number) && rest.isEmpty())
                throw PeopleError(where, QStringLiteral("не указано название группы"));
            if (!isWholeNumber(number)) {
                const QString what = QStringLiteral("файла групп (логин, номер группы, название)");
                throw PeopleError(where, fittingLine > 0
                                             ? unlikeText(what, line, fittingLine)
                                             : QStringLiteral("второе поле не номер группы: ожидается строка ") + what);
            }
            p.groups = QStringList{cleanValue(rest)};
        } else {
            if (rest.isEmpty())
                throw PeopleError(where, QStringLiteral("не указано имя пользователя"));
            p.name = QString(rest).replace(QLatin1Char('\t'), QLatin1Char(' '));
        }
        out.people << p;
    }
    return out;
}

// How many lines are looked at for a proxy's log: its first lines say what it is, as for the import.
constexpr int kLogLines = 10;

void refuseProxyLog(const QStringList& lines, const QString& fileName)
{
    int seen = 0;
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        const QByteArray bytes = line.toUtf8();
        if (FormatTable::recognised(
                FormatTable::ofLine(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))))
            throw PeopleError::whole(
                QStringLiteral("Файл %1 — журнал прокси, а не список пользователей").arg(nativeName(fileName)));
        if (++seen == kLogLines)
            return;
    }
}

// Excel's "Unicode text" has no header of ours perhaps, but a Tab between every line's cells.
bool everyRecordTabbed(const QString& text, const QString& fileName)
{
    try {
        const QList<Record> records = csvRecords(text, QLatin1Char('\t'), fileName);
        for (const Record& r : records)
            if (r.fields.size() < 2)
                return false;
        return !records.isEmpty();
    } catch (const PeopleError&) {
        return false;
    }
}

} // namespace

Contents parse(const QByteArray& bytes, const QString& fileName, std::optional<Kind> forced)
{
    const Decoded decoded = decode(bytes, fileName);
    const QString& text = decoded.text;
    const QStringList lines = textLines(text);
    if (!forced)
        refuseProxyLog(lines, fileName);
    if (decoded.error)
        throw *decoded.error;
    refuseControls(text, fileName);
    QString first;
    int firstLine = 0;
    for (qsizetype i = 0; i < lines.size() && firstLine == 0; ++i) {
        if (!isCommentOrBlank(lines[i])) {
            first = lines[i];
            firstLine = static_cast<int>(i + 1);
        }
    }
    if (forced) {
        if (*forced != Kind::Csv)
            return parseColumns(lines, *forced, 0, fileName);
        CsvKind csv;
        if (const auto sep = headerSeparator(first))
            csv.sep = *sep;
        else if (const auto lineSep = csvSeparator(first))
            csv.sep = *lineSep;
        else if (first.contains(QLatin1Char('\t')))
            csv.sep = QLatin1Char('\t');
        return parseCsv(text, csv, fileName);
    }
    if (firstLine == 0)
        return {};
    // The most particular kind first: a header, a line of CSV, Tabs in every line of UTF-16, then groups.
    if (const auto sep = headerSeparator(first))
        return parseCsv(text, {*sep, firstLine}, fileName);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isCommentOrBlank(lines[i]))
            continue;
        if (const auto sep = csvSeparator(lines[i]))
            return parseCsv(text, {*sep, static_cast<int>(i + 1)}, fileName);
    }
    if (decoded.utf16 && !allFit(lines, fitsGroups) && everyRecordTabbed(text, fileName))
        return parseCsv(text, {QLatin1Char('\t'), firstLine}, fileName);
    if (const int groupLine = firstFitting(lines, fitsGroups); groupLine > 0)
        return parseColumns(lines, Kind::Groups, groupLine, fileName);
    return parseColumns(lines, Kind::Names, 0, fileName);
}

Contents read(const QString& path, std::optional<Kind> forced)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PeopleError(QStringLiteral("Файл %1").arg(nativeName(path)),
                          QStringLiteral("не удалось прочитать: %1").arg(failureReason(file)));
    return parse(file.readAll(), path, forced);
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

std::optional<Kind> kindOption(const QString& text)
{
    if (text == QLatin1String("csv"))
        return Kind::Csv;
    if (text == QLatin1String("names"))
        return Kind::Names;
    if (text == QLatin1String("groups"))
        return Kind::Groups;
    return std::nullopt;
}

} // namespace PeopleFile
