/*
 * Builds a Progress whose callbacks keep references to the view and the platform, so both must
 * outlive every copy.
 */
#include "ui/MainView.h"

#include "common/Progress.h"
#include "ui/Platform.h"

Progress statusLineProgress(MainView& view, Platform& platform)
{
    Progress progress;
    progress.setStatus = [&view](const QString& text) { view.SetStatus(text); };
    progress.processEvents = [&platform] { platform.processEvents(); };
    progress.clock = [&platform] { return platform.seconds(); };
    return progress;
}
