#pragma once

#include <QString>

#include <exception>
#include <system_error>

// The reasons the system gives for a failed call (an error number, a file's errorString(), a standard
// library error), in the administrator's words, without a final full stop, to go inside a Russian
// message. The common ones read in Russian alone; any other keeps the system's own text after
// "системная ошибка" in quotes, so that nothing is hidden. Here, below the core's texts, since the data layer's
// own file work needs them too.
QString systemReason(int errorNumber);
QString systemReason(const std::error_code& error);
// A text as the system or Qt wrote it (QFileDevice::errorString(), strerror()). A text of the program's
// own (one in Russian) is left as it is.
QString systemReason(const QString& systemText);
// An exception caught as std::exception: the program's own keep their text; the standard library's
// (no memory, a file system's or the system's error) are put into Russian as above.
QString exceptionReason(const std::exception& error);
