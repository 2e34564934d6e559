#pragma once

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
    QString path;
    std::unique_ptr<QFile> file;
};

// A new, empty file in the folder, open for writing: under firstName when it is given and
// free, else under eight drawn characters and the suffix, drawn afresh while the drawn name is
// taken. The generator defaults to the system's secure one.
NewFile createFile(const QString& folder, const QString& firstName, const QString& suffix,
                   QRandomGenerator* generator = nullptr);

// A new, empty report file in the folder under a drawn name: createFile with ".html".
NewFile MakeReportPath(const QString& folder, QRandomGenerator* generator = nullptr);

} // namespace ReportFiles
