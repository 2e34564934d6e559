/*
 * Shows a folder between its ancestors and its subfolders, and finds the drives and the one that
 * holds a path. Each row keeps its full path under kPathRole, since its text is only an indented
 * name. Activating a row goes through setPath(), which checks the folder, refills the list and
 * emits changed(). fill() sets m_shownRow to the current folder's row, where the highlight returns
 * after a refusal.
 */
#include "import/DirList.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <QStyle>

#include <algorithm>

namespace {

constexpr int kPathRole = Qt::UserRole;
#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kCase = Qt::CaseSensitive;
#endif

// On POSIX the execute permission is what lets a folder be entered; with read permission alone its
// names could be listed but its files not opened.
bool readable(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && info.isReadable() && info.isExecutable();
}

} // namespace

DirList::DirList(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // A copy, because a successful setPath() clears the list and deletes the item with it.
        const QString wanted = item->data(kPathRole).toString();
        if (setPath(wanted))
            return;
        // The highlight goes back to the folder whose files are listed, so nothing is imported
        // from a folder other than the one it seems to be.
        setCurrentRow(m_shownRow);
        emit refused(QDir::toNativeSeparators(QDir::cleanPath(QDir(wanted).absolutePath())));
    });
    // A click that opens nothing (where a double-click opens) must not leave the highlight on a folder
    // whose files are not the ones listed. The keyboard still moves it, to open a folder with Enter.
    connect(this, &QListWidget::itemClicked, this, [this] {
        // Where the style opens on a single click, the itemActivated handler above already settles
        // the highlight.
        if (!style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, this))
            setCurrentRow(m_shownRow);
    });
}

bool DirList::setPath(const QString& path)
{
    // A relative path is taken from the process's current folder. The check comes before m_path
    // changes, so a refusal leaves the list as it was.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (!readable(clean))
        return false;
    m_path = clean;
    fill();
    emit changed();
    return true;
}

// Nothing is checked here: a folder that cannot be read is still shown, with its ancestors.
void DirList::showPath(const QString& path)
{
    m_path = QDir::cleanPath(QDir(path).absolutePath());
    fill();
}

void DirList::fill()
{
    clear();
    // The way down from the root, each level indented one step further.
    QStringList chain;
    // For /var/log the chain is "/", "/var", "/var/log", indented by 0, 2 and 4 spaces; its
    // subfolders then get 6.
    for (QDir d(m_path);;) {
        chain.prepend(d.absolutePath());
        if (d.isRoot() || !d.cdUp())
            break;
    }
    int depth = 0;
    for (const QString& p : chain) {
        // The file name of a root is empty, so the root is shown by its path.
        const QString name = QDir(p).isRoot() ? QDir::toNativeSeparators(p) : QFileInfo(p).fileName();
        auto* item = new QListWidgetItem(QString(depth * 2, QLatin1Char(' ')) + name, this);
        item->setData(kPathRole, p);
        ++depth;
    }
    // Must come before the subfolders are added, while the last row is still the current folder.
    m_shownRow = count() - 1;
    setCurrentRow(m_shownRow);
    const QFileInfoList subs =
        QDir(m_path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& sub : subs) {
        auto* item = new QListWidgetItem(QString(depth * 2, QLatin1Char(' ')) + sub.fileName(), this);
        item->setData(kPathRole, sub.absoluteFilePath());
    }
}

QStringList driveRoots()
{
    QStringList roots;
#ifdef Q_OS_WIN
    for (const QFileInfo& d : QDir::drives())
        roots << d.absolutePath();
#else
    static const QSet<QByteArray> pseudo = {"proc",          "sysfs",       "tmpfs",           "devtmpfs",  "devpts",
                                            "cgroup",        "cgroup2",     "securityfs",      "pstore",    "debugfs",
                                            "tracefs",       "configfs",    "fusectl",         "mqueue",    "hugetlbfs",
                                            "autofs",        "bpf",         "binfmt_misc",     "squashfs",  "nsfs",
                                            "ramfs",         "efivarfs",    "rpc_pipefs",      "selinuxfs", "overlay",
                                            "fuse.snapfuse", "fuse.portal", "fuse.gvfsd-fuse", "nfsd"};
    static const QStringList pseudoPlaces = {
        QStringLiteral("/proc"), QStringLiteral("/sys"),      QStringLiteral("/dev"),           QStringLiteral("/run"),
        QStringLiteral("/snap"), QStringLiteral("/var/snap"), QStringLiteral("/var/lib/docker")};
    roots << QStringLiteral("/");
    QStringList others;
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        const QString root = v.rootPath();
        // "/" is already first in the list, so it is skipped here to keep it from appearing twice.
        if (!v.isValid() || !v.isReady() || root == QLatin1String("/") || pseudo.contains(v.fileSystemType()))
            continue;
        const bool inPseudoPlace = std::any_of(pseudoPlaces.begin(), pseudoPlaces.end(), [&](const QString& p) {
            // The added slash keeps the match to whole folder names: "/run" covers "/run/user" but
            // not "/running".
            return root == p || root.startsWith(p + QLatin1Char('/'));
        });
        if (!inPseudoPlace && !others.contains(root))
            others << root;
    }
    others.sort();
    roots += others;
#endif
    return roots;
}

// With the roots "/" and "/home", "/home/a" belongs to "/home" but "/homework" to "/". The root is
// returned as it was given, not cleaned, so the caller can find it among its own entries.
QString driveOf(const QString& path, const QStringList& roots)
{
    const QString p = QDir::cleanPath(path);
    QString best;
    for (const QString& r : roots) {
        const QString root = QDir::cleanPath(r);
        const bool holds = p.compare(root, kCase) == 0 ||
                           p.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'), kCase);
        if (holds && root.size() > best.size())
            best = r;
    }
    // A path under none of the roots gets the first one; without roots the result is empty.
    return best.isEmpty() && !roots.isEmpty() ? roots.first() : best;
}
