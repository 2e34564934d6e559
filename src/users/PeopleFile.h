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
    // A refusal of the whole file, said in one sentence of its own.
    static PeopleError whole(const QString& message) { return PeopleError(message); }
    QString message() const { return m_reason.isEmpty() ? m_where : m_where + QStringLiteral(": ") + m_reason; }
    const QString& where() const { return m_where; }
    const QString& reason() const { return m_reason; }

private:
    explicit PeopleError(const QString& message) : std::runtime_error(message.toStdString()), m_where(message) {}

    QString m_where;
    QString m_reason;
};

// The files an administrator keeps his people in, told apart by their content: a CSV (login; name;
// groups separated by "|", the header optional, its columns then in any order), a name file (login or
// address, blanks, display name) or a group file (login, group number, group name). Every line of a group
// file is a name line too, and a CSV line may read as either, so a kind is certain or the file refused.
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

// The bytes as UTF-16 with its mark, UTF-8 with or without its mark, or else Windows-1251. Unless `forced`
// names the kind, a proxy's log is refused and the kind is told from the lines, the most particular first
// (CSV, groups, names): a file whose lines fit a more particular kind only in part is refused at the first
// one that does not. Throws PeopleError naming `fileName` and the line for the first line that cannot be
// taken.
Contents parse(const QByteArray& bytes, const QString& fileName, std::optional<Kind> forced = std::nullopt);
// Reads and parses the file; a file that cannot be read is a PeopleError too.
Contents read(const QString& path, std::optional<Kind> forced = std::nullopt);

QString kindName(Kind kind);
// The kind --kind names: "csv", "names" or "groups".
std::optional<Kind> kindOption(const QString& text);

} // namespace PeopleFile
