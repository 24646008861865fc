#pragma once

#include "Report.h"
#include "Variant.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QWidget;
class TRemoteConnection;

/// Prints reports from templates held by the server.
///
/// A template is a report document with an extra child of its document element, `KOLM-Section`, that
/// lists the datasets the report needs (`KOLM-Datasets`/`KOLM-Dataset name="N"`) and the SQL that fills
/// each (`KOLM-SQL`), with input keys such as '@PhysicalInventory.UUID' that `Print` replaces by values.
/// For every dataset N the module keeps a client dataset "CDS_N" and a report adapter "FRX_N" (user name
/// N), created at first use and refilled by later prints of the same instance.
///
/// The module runs on the user-interface thread and uses a connection of its own for each print.
class TDataModuleReport : public QObject {
    Q_OBJECT

public:
    /// Where the module works and how it reaches the server.
    struct TEnvironment {
        int StoreID = 0;
        QString Machine;
        /// A new, closed connection to the application server, private to one print.
        std::function<std::unique_ptr<TRemoteConnection>()> NewConnection;
    };

    /// A module that works for the session of the running program (its store and workstation, and a
    /// connection made from the configuration file and the logged-in user).
    explicit TDataModuleReport(QObject *AOwner = nullptr);
    /// A module with an explicit environment (batch printing, tests).
    TDataModuleReport(TEnvironment AEnvironment, QObject *AOwner = nullptr);
    ~TDataModuleReport() override;

    /// Prints the report of type `AReportTypeID` for the store and workstation: fetches the first template,
    /// fills its datasets with `AInputsKey` (key, value, key, value …) replaced in their SQL and either
    /// shows the preview modally (`APdfStream` null) or writes the PDF into `APdfStream`. Does nothing
    /// when the server holds no such template. Raises on a template without `KOLM-Section`
    /// ("KOLM-Section node not found."), an invalid template, a refused statement or a report that does
    /// not prepare; the connection and working objects are released on every path.
    void Print(int AReportTypeID, const VariantList &AInputsKey, bool AIsReprint, QIODevice *APdfStream = nullptr);

    /// The text with every occurrence of every input key (case-sensitive) replaced by the key's value as
    /// text (Null gives the empty text). No quoting is added. Longer keys are replaced first, so a key that
    /// begins another one does not cut into it.
    QString ReplaceInputKeys(const QString &AText) const;

    /// The report engine object (the last template loaded is cleared after each print).
    TReport &FrxReport() { return FReport; }
    /// The window that owns the preview; by default the owner when it is a widget.
    void SetPreviewParent(QWidget *AParent) { FPreviewParent = AParent; }

private:
    void AddInputKey(const QString &AKey, const Variant &AValue);
    TEnvironment Environment() const;
    class TClientDataSet *ReportDataSet(const QString &AName);
    static bool IsValidName(const QString &AName);

    /// The explicit environment; empty: the session's, taken at each print.
    std::optional<TEnvironment> FEnvironment;
    QHash<QString, Variant> FInputKeys;
    TReport FReport;
    QWidget *FPreviewParent = nullptr;
};
