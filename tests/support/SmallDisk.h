/*
 * Mounts a size-limited tmpfs over a temporary folder on Linux; elsewhere, or when mount fails,
 * mounted() is false and the folder has no such limit.
 */
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A small file system of its own for the disk-full case; gone with the object.
class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes)
    {
#ifdef Q_OS_LINUX
        // Rounds up to whole 4096-byte blocks: 5000 bytes gives 2 blocks, so "size=8k".
        const QString size = QStringLiteral("size=%1k").arg((bytes + 4095) / 4096 * 4);
        m_mounted =
            m_dir.isValid() && QProcess::execute(QStringLiteral("mount"),
                                                 {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                  size, QStringLiteral("tmpfs"), m_dir.path()}) == 0;
#else
        Q_UNUSED(bytes);
#endif
    }
    ~SmallDisk()
    {
        // Runs before m_dir is destroyed, so the folder is no longer a mount point when it is
        // removed.
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_dir.path()});
    }
    bool mounted() const
    {
        return m_mounted;
    }
    QString filePath(const QString& name) const
    {
        return m_dir.filePath(name);
    }
    QString path() const
    {
        return m_dir.path();
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};
