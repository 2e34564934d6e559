#pragma once

#include <QDate>
#include <QFile>
#include <QString>

#include <memory>

class QRandomGenerator;

// Report files: eight characters of the 76-character alphabet and ".html", made in the
// temporary folder, which other local users share. So a name comes from a securely seeded
// generator, the file is created only if nothing (not even a link) stands under that name,
// and only its owner may read and write it.
namespace ReportFiles {

// "1234567890qwertyuiop[]asdfghjklzxcvbnm" and the same in upper case.
extern const QString kAlphabet;

// The temporary folder with a trailing separator: $TMPDIR, else /tmp on Linux; the
// system's temporary folder elsewhere.
QString temporaryFolder();

// Eight characters of the alphabet followed by ".html".
QString drawName(QRandomGenerator& generator);
// Eight characters of the alphabet.
QString drawBase(QRandomGenerator& generator);

struct NewFile
{
    // The file's name, once it is complete.
    QString path;
    std::unique_ptr<QFile> file;
    // Where a named file is written until commit(); empty for a file written under its own name.
    QString staging;
    bool replace = false;
};

// The names of reports written into a folder the administrator chose (--out), which a person or a
// scheduled job finds again: "траффик_Бухгалтерия_2024-06-01_2024-06-30.html".
struct ReportNaming
{
    // The groups' names joined by "+", "все" or "польз-N"; empty: drawn names, as in the temporary folder.
    QString selection;
    bool replace = false;
    // selection_from_to, and "_временная-база" for the temporary table; made by withPeriod().
    QString base;

    bool named() const { return !selection.isEmpty(); }
    // "траффик" and ".html" give "траффик_" + base + ".html".
    QString fileName(const QString& kind, const QString& suffix) const;
    ReportNaming withPeriod(const QDate& from, const QDate& to, bool temporaryTable) const;
};

// The selection part of the names for these groups, as stored; a character a file name cannot hold
// becomes "_", and a list too long for one name gives "групп-N".
QString groupsSelection(const QStringList& groups);

// Refuses a name that is taken, unless it may be replaced: "Файл " + path + " уже существует
// (заменить: --replace)."
void checkFree(const QString& path, bool replace);
// A named file: written beside its name under a drawn one, with the mode the umask gives (as any tool's
// output in a folder the administrator chose), and put under its name by commit().
NewFile createNamed(const QString& folder, const QString& name, bool replace, QRandomGenerator* generator = nullptr);
// Puts a named file under its name: where no file is, or over the old one in one step where it may be
// replaced. Nothing for a file written under its own name.
void commit(NewFile& made);
// Closes and removes what was written; an old file of the name stays as it was.
void discard(NewFile& made);

// A new, empty file in the folder, open for writing: under firstName when it is given and
// free, else under eight drawn characters and the suffix, drawn afresh while the drawn name is
// taken. The generator defaults to the system's secure one.
NewFile createFile(const QString& folder, const QString& firstName, const QString& suffix,
                   QRandomGenerator* generator = nullptr,
                   QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner);

// A new, empty report file in the folder under a drawn name: createFile with ".html".
NewFile MakeReportPath(const QString& folder, QRandomGenerator* generator = nullptr);

} // namespace ReportFiles
