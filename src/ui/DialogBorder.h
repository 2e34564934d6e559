#pragma once

class QWidget;

// Keeps the fixed dialog border of a dialog that has no title bar. Windows draws that border from
// the window flags alone; an X11 window manager draws no border at all around a window without a
// title unless the window's Motif hints ask for one, so on X11 they ask for a border, nothing else.
void keepDialogBorder(QWidget* dialog);
