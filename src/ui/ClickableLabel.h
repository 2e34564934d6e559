#pragma once

#include <QLabel>

// A label that acts as a button, as the date fields need: a click of the left button, or Space,
// Enter or F4 while it has the focus, which it takes from Tab and from a click and shows drawn.
class ClickableLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
