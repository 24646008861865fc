#pragma once

#include <QString>
#include <functional>
#include <memory>

class QWidget;
class TKOLMLocalServerMethodsClient;
class TRemoteConnection;

/// What the physical inventory windows read from the running program: the shared connection, the session
/// (user, store, permissions) and the main window. One place, so the windows stay free of globals.
namespace InventoryContext {

/// The shared connection (`TGlobal`'s), opened by every background task around its body.
TRemoteConnection &Connection();
/// The proxy of the shared connection; valid only inside a background task's body.
TKOLMLocalServerMethodsClient &Server();
/// A new connection like the shared one (same configuration, store, workstation and user; the session's
/// token as it is when opened), not opened: for work that runs beside the shared connection's.
std::unique_ptr<TRemoteConnection> NewConnection();
/// Makes connections for work beside the shared connection (`NewConnection`, or a test's own).
using TConnectionFactory = std::function<std::unique_ptr<TRemoteConnection>()>;
/// A connection made by `AFactory` and opened, or nothing when it cannot be made or opened: the caller
/// then does the work on the connection it has.
std::unique_ptr<TRemoteConnection> OpenedOrNothing(const TConnectionFactory &AFactory);

/// The logged-in user's ID and login.
int UserID();
QString UserLogin();
/// The session's store.
int StoreID();

/// Raises "{0} - No tiene permiso para esta operación" when the user's role lacks the permission.
void AskForPermission(int APermission);
/// Whether the user's role has the permission.
bool HasPermission(int APermission);

/// The main window (owner of the dialogs), or nullptr when there is none (tests).
QWidget *MainWindow();
/// Runs the main window's search so that its list shows a change; nothing when there is no main window.
void RefreshMainWindowList();

} // namespace InventoryContext

class QObject;
class TClientDataSet;
class Variant;

namespace InventoryContext {

/// Runs a handler started by a signal; a failure goes to the application's error display instead of
/// unwinding through the event loop.
void Guarded(QObject *ASender, const std::function<void()> &AHandler);

/// Loads a data packet returned by the server into `ADataSet`; an empty or null packet closes it.
void LoadPacket(TClientDataSet *ADataSet, const Variant &APacket);

/// The packet text of a dataset for the save document: its data packet zipped and written as upper-case
/// hexadecimal text.
QString PacketText(TClientDataSet *ADataSet);

} // namespace InventoryContext
