#pragma once

#include <QString>

class QWidget;

// The text a control shows: a label's or button's caption, a frame's title, an edit box's text.
QString captionOf(const QWidget* control);

// How many pixels the control's caption needs at its font, with the room its own parts take
// (a check box's indicator, a button's margins); 0 for a control without a caption.
int captionWidthNeeded(const QWidget* control);
