#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <utility>

/// The program's application object. Every exception that reaches the event loop (an event handler, a
/// slot run from an event) ends up in the application-wide exception handler instead of ending the
/// program; the main window installs the error display as that handler.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int &AArgc, char **AArgv);

    bool notify(QObject *AReceiver, QEvent *AEvent) override;

    /// Installs Qt's own Spanish translations (the texts of standard dialogs, message-box buttons, the
    /// print preview) from Qt's translations folder. Returns false, changing nothing, when they are not
    /// installed there. The application object owns the translator.
    static bool InstallQtTranslations(const QString &ALanguage = QStringLiteral("es"));

    using THandler = std::function<void(const std::exception &)>;
    /// Installs the handler for exceptions that reach the event loop; returns the previous one. Without a
    /// handler the exception's text is written to the Qt log.
    static THandler SetExceptionHandler(THandler AHandler);
    /// Ends the program: marks the application as terminating and leaves every running event loop
    /// (modal windows included).
    static void Terminate();
    /// Whether `Terminate` was called.
    static bool Terminated();
    /// Clears the terminating mark (tests that terminate more than once).
    static void ResetTerminated();

    /// Passes `AException` to the installed handler. Never throws.
    static void HandleException(const std::exception &AException) noexcept;

    /// Wraps a slot body so that an exception it raises goes to the exception handler (Qt does not let
    /// exceptions travel through its own signal and event code). The slot takes no arguments.
    template <typename F> static auto Guard(F &&ABody)
    {
        return [body = std::forward<F>(ABody)]() {
            try {
                body();
            } catch (const std::exception &e) {
                HandleException(e);
            }
        };
    }
};
