#pragma once

class QWidget;

/// The window that owns the login window (the main window); nullptr: none.
void SetLoginOwner(QWidget *AOwner);

/// The login loop (user-interface thread): shows the login window modally until a login succeeds or the
/// program is terminating; then records activity. `Session.InLogin` is true while it runs and the login
/// window is destroyed on every path.
void RunLoginLoop();
