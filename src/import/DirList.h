#pragma once

#include <QListWidget>

// The folder list: the folders from the root down to the current one, then the current folder's
// subfolders. Activating an entry enters it; a folder that cannot be read is not entered. The highlight
// stays on the folder shown after a click that enters nothing.
class DirList : public QListWidget
{
    Q_OBJECT
public:
    explicit DirList(QWidget* parent = nullptr);

    QString path() const { return m_path; }
    // False, with nothing changed, when the folder cannot be read. Emits changed() otherwise.
    bool setPath(const QString& path);
    // Shows the folder without telling anyone (the dialog's first showing).
    void showPath(const QString& path);

signals:
    void changed();
    // An activated folder that cannot be read, by its path; the list stays on the folder shown.
    void refused(const QString& path);

private:
    void fill();

    QString m_path;
    int m_shownRow = -1;
};

// The drives: on Windows the drive letters, elsewhere the mounted file systems (root first),
// leaving out the kernel's and the packaging system's pseudo mounts.
QStringList driveRoots();
// The drive that holds the path: the longest root that begins it.
QString driveOf(const QString& path, const QStringList& roots);
