#include "data/Dialect.h"

#include <QRegularExpression>

namespace Dialect {

QString toEngineSql(const QString& sql)
{
    static const QRegularExpression deleteStar(QStringLiteral("^\\s*DELETE\\s+\\*\\s+FROM\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString out = sql;
    out.replace(deleteStar, QStringLiteral("DELETE FROM"));
    return out;
}

QString foldCase(const QString& text)
{
    return text.toCaseFolded();
}

} // namespace Dialect
