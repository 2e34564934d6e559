#pragma once

#include "ui/ClickableLabel.h"

#include <QDate>
#include <QString>

// A date field of the report period: a click, Space, Enter or F4 opens the calendar, and a day may be typed
// in the form the field shows, "MM/DD/YY" (the separators come by themselves after the month and the day).
// The typed text is taken once it names a day; Escape, or leaving the field, gives back what it showed.
class DayField : public ClickableLabel
{
    Q_OBJECT
public:
    explicit DayField(QWidget* parent = nullptr);

    // What has been typed so far; empty when nothing is being typed.
    const QString& typed() const { return m_typed; }

signals:
    // A whole day was typed; the receiver shows it.
    void dayTyped(const QDate& day);
    // Enter, or the eighth character, on a text that names no day.
    void wrongDay(const QString& typed);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void type(QChar c);
    void endTyping();

    QString m_typed;
    // The text shown before typing began, given back when it ends without a day.
    QString m_shown;
};
