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

struct NewFile
{
    QString path;
    std::unique_ptr<QFile> file;
};

// A new, empty report file in the folder, open for writing, under a name drawn afresh while
// the drawn one is taken. The generator defaults to the system's secure one.
NewFile MakeReportPath(const QString& folder, QRandomGenerator* generator = nullptr);

} // namespace ReportFiles
