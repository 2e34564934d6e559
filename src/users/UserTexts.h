#pragma once

#include <QString>
#include <QStringList>

// What the user list's menu and the command line's user and group verbs say, in the same words.
namespace UserTexts {

inline const QString kDuplicateLogin =
    QStringLiteral("Пользователь с таким логином уже существует.\r\nПопробуйте другой логин");
inline const QString kDuplicateGroup = QStringLiteral("Группа с таким именем уже существует. Выберите другое имя.");
inline const QString kGroupHasMembers =
    QStringLiteral("В группе есть пользователи, потому Вы не можете ее удалить.\r\n"
                   "Если хотите удалить группу, - Вам придется исключить из нее всех пользователей.");
inline const QString kEmptyName = QStringLiteral("Имя не может быть пустым.");
inline const QString kAddedToGroup = QStringLiteral("Пользователь добавлен в указанную группу");
inline const QString kRemovedFromGroup = QStringLiteral("Пользователь удален из указанной группы");
inline const QString kUserNotFound = QStringLiteral("Пользователь не найден: ");
inline const QString kGroupNotFound = QStringLiteral("Группа не найдена: ");

// At the save of a changed name, the user the dialog was opened for is gone: removed, or merged into another
// (`into`, empty where removed) by another program meanwhile.
inline QString goneWhileEditing(const QString& login, const QString& into)
{
    return QStringLiteral("Пользователь ") + login +
           (into.isEmpty() ? QStringLiteral(" удален") : QStringLiteral(" объединен с пользователем ") + into) +
           QStringLiteral(", пока изменялось его имя. Изменения не сохранены.");
}

// One user put into a group is said as the menu always said it; several, in the plural and with the group.
inline QString addedToGroup(qsizetype users, const QString& group)
{
    if (users > 1)
        return QStringLiteral("Пользователи добавлены в группу %1").arg(group);
    return kAddedToGroup;
}

inline QString removeQuestion(const QStringList& logins)
{
    if (logins.size() == 1)
        return QStringLiteral("Удалить пользователя ") + logins.front() +
               QStringLiteral("?\r\nЕго траффик перестанет попадать в отчеты.");
    return QStringLiteral("Удалить выбранных пользователей (") + QString::number(logins.size()) +
           QStringLiteral(")?\r\nИх траффик перестанет попадать в отчеты.");
}

// A window's two-line message on one line of a terminal.
inline QString oneLine(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
}

} // namespace UserTexts
