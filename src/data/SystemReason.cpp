/*
 * Turns an error number, an error code, a ready-made error text or a caught exception into a short
 * Russian reason. Numbers and codes are looked up in one table, and texts are matched against the
 * system's wording for the same numbers and against a few of Qt's. What matches nothing is quoted
 * inside a general phrase, except text already in Cyrillic and the messages of other exceptions,
 * which are kept.
 */
#include "data/SystemReason.h"

#include <QDir>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>

namespace {

struct Wording
{
    int number;
    const char* text;
};

constexpr int of(std::errc e)
{
    return static_cast<int>(e);
}

// The failures an administrator meets with files and folders. std::errc gives the numbers on every
// system; the one it lacks is added where the system has it.
const Wording kWordings[] = {
    {of(std::errc::permission_denied), "нет доступа"},
    {of(std::errc::operation_not_permitted), "нет доступа"},
    {of(std::errc::no_such_file_or_directory), "нет такого файла или папки"},
    {of(std::errc::no_space_on_device), "недостаточно места на диске"},
#ifdef EDQUOT
    {EDQUOT, "превышена дисковая квота"},
#endif
    {of(std::errc::read_only_file_system), "файловая система доступна только для чтения"},
    {of(std::errc::is_a_directory), "это папка, а не файл"},
    {of(std::errc::not_a_directory), "часть пути не является папкой"},
    {of(std::errc::too_many_files_open), "открыто слишком много файлов"},
    {of(std::errc::too_many_files_open_in_system), "в системе открыто слишком много файлов"},
    {of(std::errc::device_or_resource_busy), "файл занят другой программой"},
    {of(std::errc::text_file_busy), "файл занят другой программой"},
    {of(std::errc::resource_unavailable_try_again), "файл временно заблокирован другой программой"},
    {of(std::errc::no_lock_available), "не удалось заблокировать файл"},
    {of(std::errc::resource_deadlock_would_occur), "не удалось заблокировать файл"},
    {of(std::errc::file_exists), "файл уже существует"},
    {of(std::errc::directory_not_empty), "папка не пуста"},
    {of(std::errc::cross_device_link), "файл нельзя перенести на другой диск"},
    {of(std::errc::not_enough_memory), "недостаточно памяти"},
    {of(std::errc::io_error), "ошибка ввода-вывода на диске"},
    {of(std::errc::filename_too_long), "слишком длинное имя файла"},
    {of(std::errc::file_too_large), "файл слишком велик"},
    {of(std::errc::too_many_symbolic_link_levels), "слишком много символических ссылок в пути"},
    {of(std::errc::invalid_argument), "недопустимое имя или параметр"},
};

// Qt's own texts for a file it would not open, where it gives no error number.
struct QtWording
{
    const char* text;
    const char* wording;
};
const QtWording kQtWordings[] = {
    {"file to open is a directory", "это папка, а не файл"},
    {"No file name specified", "не задано имя файла"},
    {"Unknown error", "неизвестная ошибка"},
};

// Scans in table order, so where a platform gives two conditions the same number the earlier
// wording wins. Null means the caller must fall back to the system's text.
const Wording* wordingOf(int number)
{
    for (const Wording& w : kWordings)
        if (w.number == number)
            return &w;
    return nullptr;
}

// The system's own words for an error number, as Qt puts them into a file's error text.
QString systemText(int number)
{
    // strerror answers in the locale's encoding, hence the local 8-bit conversion; the table's own
    // texts are read as UTF-8.
    return QString::fromLocal8Bit(std::strerror(number));
}

QString otherwise(const QString& text)
{
    return QStringLiteral("системная ошибка «%1»").arg(text);
}

// One letter from U+0400 to U+04FF is enough for the text to count as Russian.
bool hasCyrillic(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF)
            return true;
    return false;
}

QString pathsOf(const std::filesystem::filesystem_error& error)
{
    QStringList paths;
    // Either path may be empty, as an operation on one file sets only the first. Going through
    // UTF-16 keeps names intact whatever the local code page is.
    for (const std::filesystem::path* p : {&error.path1(), &error.path2()})
        if (!p->empty())
            paths << QDir::toNativeSeparators(QString::fromStdU16String(p->u16string()));
    return paths.join(QStringLiteral(", "));
}

} // namespace

QString systemReason(int errorNumber)
{
    if (const Wording* w = wordingOf(errorNumber))
        return QString::fromUtf8(w->text);
    return otherwise(systemText(errorNumber));
}

QString systemReason(const std::error_code& error)
{
    // A Windows error's own number is not an error number; its portable condition is, where there is one.
    const std::error_condition condition = error.default_error_condition();
    // Windows reports access denied as 5, which as an errno value is an input/output error; the
    // condition maps it to permission_denied and so to the right wording. A code with no portable
    // condition keeps its own category and skips the table.
    if (condition.category() == std::generic_category())
        if (const Wording* w = wordingOf(condition.value()))
            return QString::fromUtf8(w->text);
    return otherwise(QString::fromLocal8Bit(error.message()));
}

QString systemReason(const QString& written)
{
    QString text = written.trimmed();
    if (text.isEmpty())
        return text;
    // Works back from text to number: each known number is put into the system's words and
    // compared whole. Where the system says "Permission denied" for a number in the table, that
    // text becomes "нет доступа". This runs before the Cyrillic test, so a known message of a
    // Russian system also gets the table's wording.
    for (const Wording& w : kWordings)
        if (text == systemText(w.number))
            return QString::fromUtf8(w.text);
    for (const QtWording& w : kQtWordings)
        if (text == QLatin1String(w.text))
            return QString::fromUtf8(w.wording);
    // The program's own reasons, and the system's own words where it speaks Russian, are kept.
    if (hasCyrillic(text))
        return text;
    return otherwise(text);
}

QString exceptionReason(const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return QStringLiteral("недостаточно памяти");
    // filesystem_error derives from system_error, so it must be tested first or the paths would be
    // lost.
    if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        const QString paths = pathsOf(*fs);
        const QString reason = systemReason(fs->code());
        // Both values are put in by a single arg call, so a path that itself contains "%1" is not
        // expanded again. The result reads like "нет доступа (/a, /b)".
        return paths.isEmpty() ? reason : QStringLiteral("%1 (%2)").arg(reason, paths);
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return systemReason(system->code());
    // The texts of other exceptions are taken as UTF-8 and passed on without the "системная
    // ошибка" phrase.
    return QString::fromUtf8(error.what());
}
