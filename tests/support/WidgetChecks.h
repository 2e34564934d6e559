#pragma once

#include <QString>

class QRect;
class QWidget;

// The text a control shows: a label's or button's caption, a frame's title, an edit box's text.
QString captionOf(const QWidget* control);

// How many pixels the control's caption needs at its font, with the room its own parts take
// (a check box's indicator, a button's margins); 0 for a control without a caption.
int captionWidthNeeded(const QWidget* control);

// The window's control `name` stands where the form draws it (in twips), shows `caption`, and
// the caption fits it. A failure is recorded for the running test; the caller returns at once
// when it checks more afterwards (QTest::currentTestFailed()).
// Every control of the window (its direct children that are widgets) keeps at least `twipsRoom` from each
// edge of the client area. A failure is recorded for the running test.
void checkEdgeRoom(const QWidget* window, int twipsRoom = 120);

void checkPlacement(const QWidget* window, const QString& name, const QRect& twipsGeometry, const QString& caption);
