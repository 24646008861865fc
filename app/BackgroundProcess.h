#pragma once

#include <QString>
#include <functional>

/// Where a background task shows that it runs: the main window's message panel and activity indicator.
class IBackgroundTaskDisplay {
public:
    virtual ~IBackgroundTaskDisplay() = default;
    /// Puts the task's message into the message panel (empty: clears it).
    virtual void SetTaskMessage(const QString &AMessage) = 0;
    /// Starts (true) or stops (false) the activity indicator.
    virtual void SetTaskActive(bool AActive) = 0;
};

/// Runs server work off the user-interface thread while the window stays responsive.
class TBackgroundProcess {
public:
    TBackgroundProcess() = delete;

    /// Runs `AProc` on a thread of the shared pool with the shared `RemoteConnection` locked and open, and
    /// returns when it has finished. Meanwhile `AMessage` shows in the main window's message panel, the
    /// activity indicator runs and the calling (user-interface) thread keeps processing events, sleeping
    /// 5 ms between rounds. When `AProc`, opening or closing the connection failed, raises a general
    /// `Exception` carrying the failure's message text (nothing else of the failure crosses over).
    static void Launch(const QString &AMessage, const std::function<void()> &AProc);

    /// Installs where tasks show themselves (not owned); nullptr removes it. Returns the previous one.
    static IBackgroundTaskDisplay *SetDisplay(IBackgroundTaskDisplay *ADisplay);
};
