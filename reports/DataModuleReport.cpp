/*
 * Prints a report whose template is stored on the server. Print fetches the template for the
 * store, workstation and report type, then fills one client dataset per entry of the template's
 * KOLM-Section by running its SQL with the input keys substituted. It then removes that section,
 * loads the rest into FReport, prepares it, and exports it to PDF or previews it. Datasets and
 * their adapters are children of this object and are reused across prints. Two scope guards close
 * the connection and clear the report however Print ends.
 */
#include "DataModuleReport.h"

#include "ClientDataSet.h"
#include "Exception.h"
#include "FrxFunctions.h"
#include "Global.h"
#include "RemoteConnection.h"
#include "ReportDataSetAdapter.h"
#include "Util.h"

#include <QBuffer>
#include <QDomDocument>
#include <QRegularExpression>
#include <QWidget>
#include <algorithm>

namespace {

// Element names of the engine's own section of the template; the whole section is removed before
// the report engine loads the XML.
const QString SectionNode = QStringLiteral("KOLM-Section");
const QString DatasetsNode = QStringLiteral("KOLM-Datasets");
const QString DatasetNode = QStringLiteral("KOLM-Dataset");
const QString SqlNode = QStringLiteral("KOLM-SQL");

// Closes the private connection however the print ends.
class TConnectionCloser {
public:
    explicit TConnectionCloser(TRemoteConnection &AConnection) : FConnection(AConnection) {}
    ~TConnectionCloser()
    {
        try {
            FConnection.Close();
        } catch (...) {
            // A failure to disconnect must not hide the error that ended the print.
        }
    }
    TConnectionCloser(const TConnectionCloser &) = delete;
    TConnectionCloser &operator=(const TConnectionCloser &) = delete;

private:
    TRemoteConnection &FConnection;
};

// Clears the loaded template and the prepared pages however the print ends.
class TReportClearer {
public:
    explicit TReportClearer(TReport &AReport) : FReport(AReport) {}
    ~TReportClearer()
    {
        FReport.Clear();
        FReport.ClearDataSources();
    }
    TReportClearer(const TReportClearer &) = delete;
    TReportClearer &operator=(const TReportClearer &) = delete;

private:
    TReport &FReport;
};

} // namespace

TDataModuleReport::TDataModuleReport(QObject *AOwner) : QObject(AOwner)
{
    setObjectName(QStringLiteral("DataModuleReport"));
    TFrxFunctions::Register();
    FPreviewParent = qobject_cast<QWidget *>(AOwner);
}

TDataModuleReport::TDataModuleReport(TEnvironment AEnvironment, QObject *AOwner)
    : QObject(AOwner), FEnvironment(std::move(AEnvironment))
{
    setObjectName(QStringLiteral("DataModuleReport"));
    TFrxFunctions::Register();
    FPreviewParent = qobject_cast<QWidget *>(AOwner);
}

TDataModuleReport::~TDataModuleReport()
{
    FInputKeys.clear();
}

TDataModuleReport::TEnvironment TDataModuleReport::Environment() const
{
    // An environment passed to the constructor wins; otherwise one is built from the global
    // Session and ConfigurationIni, which must both be set.
    if (FEnvironment) {
        return *FEnvironment;
    }
    if (Session == nullptr || ConfigurationIni == nullptr) {
        throw Exception(QStringLiteral("The program's session is not initialised"));
    }
    // A connection made now carries the logged-in user for the server.
    TEnvironment environment;
    environment.StoreID = Session->StoreID();
    environment.Machine = Session->Machine();
    // The lambda captures nothing and reads the globals when it is called, so each connection uses
    // the identity that is current at that moment.
    environment.NewConnection = [] {
        return std::make_unique<TRemoteConnection>(*ConfigurationIni, Session->ConnectionIdentity());
    };
    return environment;
}

bool TDataModuleReport::IsValidName(const QString &AName)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return identifier.match(AName).hasMatch();
}

void TDataModuleReport::AddInputKey(const QString &AKey, const Variant &AValue)
{
    // Keys compare exactly; because Print clears the map first, a key repeated within one
    // AInputsKey list raises.
    if (FInputKeys.contains(AKey)) {
        throw Exception(QStringLiteral("Duplicates not allowed"));
    }
    FInputKeys.insert(AKey, AValue);
}

QString TDataModuleReport::ReplaceInputKeys(const QString &AText) const
{
    // Longer keys first, so that a key that begins another ("@Store" and "@StoreID") never replaces part
    // of it; any order is as good for keys that do not overlap.
    QStringList keys = FInputKeys.keys();
    // With the text "@StoreID=@Store", "@StoreID" is replaced first. The other way round, "@Store"
    // would turn "@StoreID" into its value followed by "ID". Keys of equal length fall back to
    // alphabetical order.
    std::sort(keys.begin(), keys.end(), [](const QString &A, const QString &B) {
        return A.size() != B.size() ? A.size() > B.size() : A < B;
    });
    QString result = AText;
    for (const QString &key : keys) {
        result = TUtil::Replace(result, key, TUtil::VarToString(FInputKeys.value(key)));
    }
    return result;
}

TClientDataSet *TDataModuleReport::ReportDataSet(const QString &AName)
{
    if (!IsValidName(AName)) {
        throw Exception(QStringLiteral("'%1' is not a valid component name: a report dataset name is made of "
                                       "letters, digits and underscores and does not begin with a digit.")
                            .arg(AName));
    }
    const QString dataSetName = QStringLiteral("CDS_") + AName;
    // Reuses the dataset of that name, so a name repeated in the template, or printed again,
    // refills one dataset and creates no second adapter.
    if (auto *existing = findChild<TClientDataSet *>(dataSetName, Qt::FindDirectChildrenOnly)) {
        return existing;
    }
    auto *dataSet = new TClientDataSet(this);
    dataSet->SetName(dataSetName);
    // The adapter is a direct child too; Print attaches every such adapter as a data source,
    // including those created by earlier prints of this object.
    auto *adapter = new TReportDataSetAdapter(this);
    adapter->SetName(QStringLiteral("FRX_") + AName);
    adapter->SetUserName(AName);
    adapter->SetDataSet(dataSet);
    return dataSet;
}

void TDataModuleReport::Print(int AReportTypeID, const VariantList &AInputsKey, bool AIsReprint,
                              QIODevice *APdfStream)
{
    // Drops the previous print's keys so that AddInputKey's duplicate check covers this print
    // only.
    FInputKeys.clear();
    const TEnvironment environment = Environment();
    TClientDataSet reports;
    std::unique_ptr<TRemoteConnection> connection = environment.NewConnection();
    QDomDocument xml;
    QBuffer stream;
    connection->Open();
    // Declared after Open so that only an opened connection is closed; it is destroyed before
    // connection, which it refers to.
    TConnectionCloser closer(*connection);

    const QString filter = TUtil::FormatSQL(QStringLiteral("StoreID={0} AND Workstation={1:s} AND ReportTypeID={2}"),
                                            {Variant(environment.StoreID), Variant(environment.Machine),
                                             Variant(AReportTypeID)});
    reports.SetData(connection->Server()->POS_GetReports(Variant::Null(), filter).ToBytes());
    if (reports.IsEmpty()) {
        // With no template row, Print returns without printing, and the closer still closes the
        // connection.
        return;
    }
    // When several rows match, only the first row's Template is used.
    reports.First();
    const QString text = TUtil::VarToString(reports.FieldByName(QStringLiteral("Template"))->Value());
    QString error;
    int line = 0;
    int column = 0;
    if (!xml.setContent(text, &error, &line, &column)) {
        throw Exception(QStringLiteral("The report template is not valid XML: %1 (line %2, column %3)")
                            .arg(error)
                            .arg(line)
                            .arg(column));
    }
    QDomElement root = xml.documentElement();
    const QDomElement section = root.firstChildElement(SectionNode);
    if (section.isNull()) {
        throw Exception(QStringLiteral("KOLM-Section node not found."));
    }

    // Key, value, key, value …; a last key without its value is ignored.
    for (qsizetype i = 0; i < AInputsKey.size() - 1; i += 2) {
        AddInputKey(TUtil::VarToString(AInputsKey.at(i)), AInputsKey.at(i + 1));
    }

    const QDomElement datasets = section.firstChildElement(DatasetsNode);
    if (datasets.isNull()) {
        throw Exception(QStringLiteral("KOLM-Datasets node not found."));
    }
    for (QDomElement dataset = datasets.firstChildElement(DatasetNode); !dataset.isNull();
         dataset = dataset.nextSiblingElement(DatasetNode)) {
        // A missing name attribute gives an empty name, which ReportDataSet refuses with an
        // Exception.
        const QString name = dataset.attribute(QStringLiteral("name"));
        TClientDataSet *target = ReportDataSet(name);
        const QDomElement sqlElement = dataset.firstChildElement(SqlNode);
        if (sqlElement.isNull()) {
            throw Exception(QStringLiteral("KOLM-SQL node not found in the dataset '%1'.").arg(name));
        }
        const QString sql = ReplaceInputKeys(sqlElement.text());
        target->SetData(connection->Server()->GL_OpenQuery(Variant::Null(), sql, false).ToBytes());
    }

    root.removeChild(section);
    QString document = xml.toString();
    document.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    stream.open(QIODevice::ReadWrite);
    // A UTF-8 byte order mark comes before the UTF-8 text; seek(0) rewinds the buffer so
    // LoadFromStream reads from the beginning.
    stream.write("\xEF\xBB\xBF");
    stream.write(document.toUtf8());
    stream.seek(0);

    // Created only here, so a failure before loading leaves FReport untouched. It is destroyed
    // before closer, so the report is cleared before the connection closes.
    TReportClearer clearer(FReport);
    FReport.LoadFromStream(stream);
    for (TReportDataSetAdapter *adapter : findChildren<TReportDataSetAdapter *>(QString(), Qt::FindDirectChildrenOnly)) {
        FReport.AddDataSource(adapter);
    }
    // Set before Prepare, so anything that reads them during preparation sees this print's values.
    ReportIsReprint = AIsReprint;
    ReportIsCopy = false;
    FReport.Prepare();
    if (APdfStream) {
        FReport.ExportToPdf(*APdfStream);
    } else {
        FReport.ShowPreview(FPreviewParent);
    }
}
