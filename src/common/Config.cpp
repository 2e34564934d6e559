#include "common/Config.h"

#include "data/FailureReason.h"
#include "data/Location.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ConfigFile {
namespace {

// Large enough for any real schedule, small enough that a typo of extra digits is caught.
constexpr int kMaxKeepBackups = 100000;
constexpr int kMaxKeepMonths = 1200;
constexpr int kMaxBadLines = 1000000000;

// Only space and tab count. A carriage return or a no-break space is not trimmed and would become
// part of a key or value.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The line without its comment: a '#' at its start or after a blank; a '#' inside a word is kept.
QString withoutComment(const QString& line)
{
    // "logs = a#b # note" is cut before the second '#', leaving "logs = a#b " for trimmedBlanks to
    // finish.
    for (qsizetype i = 0; i < line.size(); ++i)
        if (line[i] == QLatin1Char('#') && (i == 0 || isBlank(line[i - 1])))
            return line.left(i);
    return line;
}

// Blanks inside the text stay, so a path may contain spaces. Text of blanks alone gives an empty
// string, as begin stops at end.
QString trimmedBlanks(const QString& s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s[begin]))
        ++begin;
    while (end > begin && isBlank(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

class Parser
{
public:
    // The folder is made absolute here, once, so relative values do not depend on the working
    // directory later.
    explicit Parser(const QString& path) : m_folder(QFileInfo(path).absolutePath()) { m_config.file = path; }

    void line(int lineNumber, const QString& raw)
    {
        m_line = lineNumber;
        const QString text = trimmedBlanks(withoutComment(raw));
        if (text.isEmpty())
            return;
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        if (eq < 0)
            fail(QStringLiteral("нет знака \"=\" (строки вида \"ключ = значение\")"));
        const QString key = trimmedBlanks(text.left(eq));
        const QString value = trimmedBlanks(text.mid(eq + 1));
        if (key == QLatin1String("logs")) {
            m_config.logs << pathValue(key, value);
            return;
        }
        if (m_seen.contains(key))
            fail(QStringLiteral("ключ %1 уже задан выше").arg(key));
        if (key == QLatin1String("database"))
            m_config.database = Location(Location(value).heldInFile() ? pathValue(key, value) : value);
        else if (key == QLatin1String("backups"))
            m_config.backups = pathValue(key, value);
        else if (key == QLatin1String("keep-backups"))
            m_config.keepBackups = wholeNumber(key, value, 1, kMaxKeepBackups);
        else if (key == QLatin1String("keep-months"))
            m_config.keepMonths =
                value.isEmpty() ? std::nullopt : std::optional(wholeNumber(key, value, 0, kMaxKeepMonths));
        else if (key == QLatin1String("bad-lines"))
            m_config.skipBadLines = badLinesValue(key, value);
        else if (key == QLatin1String("bad-lines-max"))
            m_config.badLinesMax = wholeNumber(key, value, 0, kMaxBadLines);
        else if (key == QLatin1String("ldap"))
            m_config.ldap = textValue(key, value);
        else if (key == QLatin1String("ldap-base"))
            m_config.ldapBase = textValue(key, value);
        else if (key == QLatin1String("ldap-bind"))
            m_config.ldapBind = textValue(key, value);
        else if (key == QLatin1String("ldap-password-file"))
            m_config.ldapPasswordFile = pathValue(key, value);
        else if (key == QLatin1String("ldap-groups"))
            m_config.ldapGroups = groupsValue(key, value);
        else if (key == QLatin1String("ldap-domain"))
            m_config.ldapDomain = textValue(key, value);
        else if (key.isEmpty())
            fail(QStringLiteral("нет ключа перед знаком \"=\""));
        else
            fail(QStringLiteral("неизвестный ключ %1 (известны: database, logs, backups, keep-backups, keep-months, "
                                "bad-lines, bad-lines-max, ldap, ldap-base, ldap-bind, ldap-password-file, "
                                "ldap-groups, ldap-domain)")
                     .arg(key));
        m_seen << key;
    }

    // What the directory keys need together, once the whole file is read.
    Config result() const
    {
        // ldap itself is left out: this asks whether a key that is useless without it was given.
        // The checks wait for the end of the file because the keys may come in any order.
        const bool any = !m_config.ldapBase.isEmpty() || !m_config.ldapBind.isEmpty() ||
                         !m_config.ldapPasswordFile.isEmpty() || !m_config.ldapGroups.isEmpty() ||
                         !m_config.ldapDomain.isEmpty();
        if (m_config.ldap.isEmpty() && any)
            failFile(QStringLiteral("ключи ldap-… заданы без ключа ldap (адрес каталога)"));
        if (!m_config.ldap.isEmpty() && m_config.ldapBase.isEmpty())
            failFile(QStringLiteral("ключ ldap задан без ключа ldap-base"));
        // The two differ exactly when one key is set and the other is not; both or neither passes.
        if (m_config.ldapBind.isEmpty() != m_config.ldapPasswordFile.isEmpty())
            failFile(QStringLiteral("ключи ldap-bind и ldap-password-file задаются вместе"));
        return m_config;
    }

private:
    // Being noreturn, it can end a function that returns a value, as in groupsValue. The line
    // number is the one line() stored last, counted from 1.
    [[noreturn]] void fail(const QString& what) const
    {
        throw ConfigError(ConfigError::Kind::Syntax, QStringLiteral("Ошибка в файле настроек %1, строка %2: %3.")
                                                         .arg(QDir::toNativeSeparators(m_config.file))
                                                         .arg(m_line)
                                                         .arg(what));
    }

    // For errors in a combination of keys, which no single line is to blame for.
    [[noreturn]] void failFile(const QString& what) const
    {
        throw ConfigError(
            ConfigError::Kind::Syntax,
            QStringLiteral("Ошибка в файле настроек %1: %2.").arg(QDir::toNativeSeparators(m_config.file), what));
    }

    QString textValue(const QString& key, const QString& value) const
    {
        if (value.isEmpty())
            fail(QStringLiteral("не указано значение ключа %1").arg(key));
        return value;
    }

    bool badLinesValue(const QString& key, const QString& value) const
    {
        if (value == QLatin1String("skip"))
            return true;
        if (value == QLatin1String("refuse"))
            return false;
        fail(QStringLiteral("%1 = %2: нужно refuse или skip").arg(key, value));
    }

    // Case is ignored in the file but not passed on: "MEMBEROF" is stored as "memberOf", so the
    // Config holds one of two exact spellings.
    QString groupsValue(const QString& key, const QString& value) const
    {
        for (const char* known : {"memberOf", "department"})
            if (value.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
                return QString::fromLatin1(known);
        fail(QStringLiteral("%1 = %2: нужно memberOf или department").arg(key, value));
    }

    // In a file in /etc/app, "../data" becomes /etc/data, while an absolute path is only tidied.
    // Whether the path exists is not checked here.
    QString pathValue(const QString& key, const QString& value) const
    {
        if (value.isEmpty())
            fail(QStringLiteral("не указано значение ключа %1").arg(key));
        // A relative path is the configuration's own neighbour, wherever the program was started.
        return QDir::cleanPath(QDir(m_folder).absoluteFilePath(value));
    }

    // Digits only: toInt alone would also take a sign or surrounding blanks. Nine digits always
    // fit an int, so longer text is refused unconverted. Bad text becomes -1, which is below both
    // lower limits in use (0 and 1) and so fails the same range test; a new caller must keep least
    // above -1.
    int wholeNumber(const QString& key, const QString& value, int least, int most) const
    {
        bool ok = !value.isEmpty();
        for (const QChar c : value)
            ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const int n = ok && value.size() <= 9 ? value.toInt() : -1;
        if (n < least || n > most)
            fail(QStringLiteral("%1 = %2: нужно целое число от %3 до %4").arg(key, value).arg(least).arg(most));
        return n;
    }

    QString m_folder;
    Config m_config;
    QStringList m_seen;
    int m_line = 0;
};

} // namespace

// Empty when the build names no file; loadFor then returns a Config of defaults.
QString defaultPath()
{
#ifdef KELVORA_CONFIG_PATH
    return QStringLiteral(KELVORA_CONFIG_PATH);
#else
    return QString();
#endif
}

Config parse(const QString& path, const QByteArray& text)
{
    Parser parser(path);
    QString all = QString::fromUtf8(text);
    // A byte order mark still there after decoding would become part of the first key, since it is
    // not a blank.
    if (all.startsWith(QChar(0xFEFF)))
        all.remove(0, 1);
    // Text ending in a newline yields one more, empty piece, which line() skips. The '\r' of a
    // CRLF file is cut below because trimmedBlanks would leave it in the value.
    const QStringList lines = all.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        parser.line(i + 1, line);
    }
    return parser.result();
}

Config load(const QString& path, bool named)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.exists()) {
        if (!named)
            return {};
        throw ConfigError(ConfigError::Kind::Syntax, QStringLiteral("Файл настроек не найден: %1").arg(shown));
    }
    if (info.isDir())
        throw ConfigError(ConfigError::Kind::Syntax, QStringLiteral("%1 - папка, а не файл настроек").arg(shown));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!named && path == defaultPath() && file.error() == QFileDevice::OpenError)
            // The package's file is root:kelvora 0640: only the group's members read it.
            throw ConfigError(ConfigError::Kind::Access,
                              QStringLiteral("Нет доступа к файлу настроек %1: нужно состоять в группе kelvora "
                                             "(после добавления в группу выйдите из системы и войдите снова).")
                                  .arg(shown));
        throw ConfigError(ConfigError::Kind::Access,
                          QStringLiteral("Нет доступа к файлу настроек %1: %2.").arg(shown, failureReason(file)));
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ConfigError(ConfigError::Kind::Access,
                          QStringLiteral("Не удалось прочитать файл настроек %1: %2.").arg(shown, failureReason(file)));
    Config config = parse(path, text);
    const QString refusal = configFilePasswordRefusal(config.database, path);
    if (!refusal.isEmpty())
        throw ConfigError(ConfigError::Kind::Syntax, refusal);
    return config;
}

Config loadFor(const QString& named)
{
    if (!named.isEmpty())
        return load(named, true);
    const QString path = defaultPath();
    return path.isEmpty() ? Config{} : load(path, false);
}

} // namespace ConfigFile
