#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

// The DOM of a report page as headless Chromium parsed it, from a profile of its own; empty when
// it gave none within two minutes.
inline QString chromiumDom(const QString& chromium, const QString& page)
{
    QTemporaryDir profile;
    QStringList args{"--headless",
                     "--disable-gpu",
                     "--no-first-run",
                     "--disable-background-networking",
                     "--disable-component-update",
                     "--disable-sync",
                     "--user-data-dir=" + profile.path(),
                     "--dump-dom",
                     QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded)};
#ifndef Q_OS_WIN
    if (::geteuid() == 0)
        args.prepend("--no-sandbox");
#endif
    QProcess p;
    p.start(chromium, args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return QString();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text a reader sees in a parsed DOM: markup became elements, references became characters.
inline QString domText(QString dom)
{
    dom.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    dom.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&nbsp;", " ");
    return dom.replace("&amp;", "&");
}
