#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// One person as a list of people names him: his logins (his own first, then other logins or addresses
// of his to merge into it), perhaps his display name and perhaps the groups he is in.
struct PersonLine
{
    // Where the person was read, for a message: "Файл F, строка N".
    QString where;
    QStringList logins;
    // Not given: the display name stays as it is.
    std::optional<QString> name;
    // Not given: the memberships stay as they are, even with --exact.
    std::optional<QStringList> groups;
};

// A line (or entry) that cannot be taken: where it is and why.
class PeopleError : public std::runtime_error
{
public:
    PeopleError(const QString& where, const QString& reason)
        : std::runtime_error((where + QStringLiteral(": ") + reason).toStdString()), m_where(where), m_reason(reason)
    {
    }
    QString message() const { return m_where + QStringLiteral(": ") + m_reason; }
    const QString& where() const { return m_where; }
    const QString& reason() const { return m_reason; }

private:
    QString m_where;
    QString m_reason;
};

// The files an administrator keeps his people in, told apart by their content: a CSV (login; name;
// groups separated by "|", the header optional), a name file (login or address, blanks, display name)
// or a group file (login, group number, group name).
namespace PeopleFile {

enum class Kind
{
    Csv,
    Names,
    Groups,
};

struct Contents
{
    Kind kind = Kind::Names;
    QList<PersonLine> people;
};

// UTF-8 with or without its mark, or Windows-1251 where the bytes are no valid UTF-8.
QString decode(const QByteArray& bytes);

// Throws PeopleError naming `fileName` and the line for the first line that cannot be taken.
Contents parse(const QString& text, const QString& fileName);
// Reads and parses the file; a file that cannot be read is a PeopleError too.
Contents read(const QString& path);

QString kindName(Kind kind);

} // namespace PeopleFile
