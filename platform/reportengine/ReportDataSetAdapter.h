#pragma once

#include "ClientDataSet.h"
#include "ReportDataSource.h"

#include <QObject>
#include <QPointer>


/// Offers a client dataset to reports under a user name.
///
/// The report moves the dataset's current record while it is prepared and returns it to the first record
/// afterwards. The adapter does not own the dataset; when the dataset is destroyed first, the adapter
/// offers no rows.
class TReportDataSetAdapter : public QObject, public TReportDataSource {
    Q_OBJECT

public:
    explicit TReportDataSetAdapter(QObject *AOwner = nullptr);

    /// The component name ("FRX_Comparison").
    QString Name() const { return objectName(); }
    void SetName(const QString &AName) { setObjectName(AName); }
    /// The name report expressions use ("Comparison").
    void SetUserName(const QString &AUserName) { FUserName = AUserName; }
    TClientDataSet *DataSet() const { return FDataSet; }
    void SetDataSet(TClientDataSet *ADataSet) { FDataSet = ADataSet; }

    QString UserName() const override { return FUserName; }
    QStringList FieldNames() const override;
    void First() override;
    void Next() override;
    bool Eof() const override;
    int RecordCount() const override;
    Variant Value(int AIndex) const override;

private:
    bool IsOpen() const;

    QString FUserName;
    QPointer<TClientDataSet> FDataSet;
};
