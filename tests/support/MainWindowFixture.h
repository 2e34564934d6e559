#pragma once

#include "common/AppState.h"
#include "shell/Form1.h"
#include "support/FakePlatform.h"

#include <QString>

#include <memory>

// The real main window over a database file of the test's, with the fake platform or one that derives
// from it: the one way the widget tests build Form1. The window is made at once and loaded only when
// the test says, so a test may fill the file first.
template <typename PlatformType = FakePlatform> struct MainWindowFixture
{
    AppState state;
    PlatformType platform;
    std::unique_ptr<Form1> form;

    explicit MainWindowFixture(const QString& databasePath)
    {
        state.database = Location(databasePath);
        form = std::make_unique<Form1>(state, platform);
    }
    // Form_Load: opens the database and lists its users.
    bool load() { return form->Form_Load(); }
    // A new window over the same state, as a second start of the program would make.
    // The old window goes first: it lets go of what it set on the state before the new one sets its own.
    void remake()
    {
        form.reset();
        form = std::make_unique<Form1>(state, platform);
    }
};
