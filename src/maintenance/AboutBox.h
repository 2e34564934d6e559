#pragma once

#include "data/Location.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;
class QThread;
struct DatabaseFacts;

// "О программе": the version, the database file and what it holds. The box shows at once; the
// figures are read on a thread of their own and filled in when they come, so the window never
// waits for a count over a large table.
class AboutBox : public QDialog
{
    Q_OBJECT
public:
    AboutBox(const Location& database, QWidget* parent = nullptr);
    // Waits for the reading, which holds a connection of its own to the file.
    ~AboutBox() override;

    // The figures have come (or the reason they could not be read).
    bool ready() const { return m_ready; }

    QLabel* lblFacts = nullptr;
    QPushButton* cmdOk = nullptr;

signals:
    void factsShown();

private:
    struct Reading;
    void showReading(const Reading& reading);

    QString m_head;
    QThread* m_worker = nullptr;
    bool m_ready = false;
};
