#include "ui/DayField.h"

#include "common/DayText.h"

#include <QKeyEvent>

namespace {

constexpr int kLength = 8;

bool separatorAt(qsizetype position)
{
    return position == 2 || position == 5;
}

} // namespace

DayField::DayField(QWidget* parent) : ClickableLabel(parent) {}

void DayField::keyPressEvent(QKeyEvent* event)
{
    const bool plain = (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) == Qt::NoModifier;
    const QString text = event->text();
    if (plain && text.size() == 1 && (text[0].isDigit() || text[0] == QLatin1Char('/')) && text[0].unicode() < 128) {
        event->accept();
        type(text[0]);
        return;
    }
    if (!m_typed.isEmpty()) {
        switch (event->key()) {
        case Qt::Key_Backspace:
            event->accept();
            m_typed.chop(1);
            if (!m_typed.isEmpty() && m_typed.endsWith(QLatin1Char('/')))
                m_typed.chop(1);
            if (m_typed.isEmpty())
                endTyping();
            else
                setText(m_typed);
            return;
        case Qt::Key_Escape:
            event->accept();
            endTyping();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            emit wrongDay(m_typed);
            return;
        default:
            // Space or F4 open the calendar: what was typed is given up.
            endTyping();
            break;
        }
    }
    ClickableLabel::keyPressEvent(event);
}

void DayField::focusOutEvent(QFocusEvent* event)
{
    // Not for a message box about the typed text: the administrator comes back to it.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        endTyping();
    ClickableLabel::focusOutEvent(event);
}

void DayField::type(QChar c)
{
    if (m_typed.isEmpty())
        m_shown = text();
    if (c == QLatin1Char('/')) {
        // Only where the form has one; after a single digit it ends the month or the day.
        if (separatorAt(m_typed.size()))
            m_typed += c;
        else if (separatorAt(m_typed.size() + 1) && !m_typed.isEmpty() && !m_typed.endsWith(c))
            m_typed.insert(m_typed.size() - 1, QLatin1Char('0')).append(c);
        setText(m_typed.isEmpty() ? m_shown : m_typed);
        return;
    }
    if (m_typed.size() >= kLength)
        return;
    if (separatorAt(m_typed.size()))
        m_typed += QLatin1Char('/');
    m_typed += c;
    setText(m_typed);
    if (m_typed.size() < kLength)
        return;
    if (const std::optional<QDate> day = DayText::toDate(m_typed)) {
        m_typed.clear();
        emit dayTyped(*day);
        return;
    }
    emit wrongDay(m_typed);
}

void DayField::endTyping()
{
    if (m_typed.isEmpty())
        return;
    m_typed.clear();
    setText(m_shown);
}
