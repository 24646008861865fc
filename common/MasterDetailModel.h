#pragma once

#include "ClientDataSet.h"
#include "DataSetModel.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

/// A read-only two-level model for a master-detail grid: the master dataset's visible records at the top
/// level, and under each the detail dataset's records whose key fields equal the master's (for example
/// master and detail keys "ItemID;UnitID"). Each level has its own columns. The model resets when either
/// dataset changes and follows their control switches like `TDataSetModel`.
class TMasterDetailModel : public QAbstractItemModel {
    Q_OBJECT

public:
    explicit TMasterDetailModel(QObject *AParent = nullptr);

    void SetMaster(TClientDataSet *ADataSet, const QList<TGridColumn> &AColumns);
    void SetDetail(TClientDataSet *ADataSet, const QList<TGridColumn> &AColumns);
    /// ";"-separated key field lists of the master and of the detail, matched position by position.
    void SetKeyFields(const QString &AMasterFields, const QString &ADetailFields);

    TClientDataSet *Master() const { return FMaster; }
    TClientDataSet *Detail() const { return FDetail; }
    /// True for an index of a detail row.
    bool IsDetail(const QModelIndex &AIndex) const { return AIndex.isValid() && AIndex.internalId() != 0; }
    /// The detail dataset's visible record index shown by a detail row (-1 for other indexes).
    int DetailRecordIndex(const QModelIndex &AIndex) const;

    QModelIndex index(int ARow, int AColumn, const QModelIndex &AParent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &AChild) const override;
    int rowCount(const QModelIndex &AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex &AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex &AIndex, int ARole = Qt::DisplayRole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &AIndex) const override;

private:
    void Connect(TClientDataSet *ADataSet, QList<QMetaObject::Connection> &AConnections);
    void Rebuild();
    QString KeyOf(TClientDataSet *ADataSet, const QStringList &AFields, int ARecordIndex) const;
    bool Disabled() const;

    QPointer<TClientDataSet> FMaster;
    QPointer<TClientDataSet> FDetail;
    QList<TGridColumn> FMasterColumns;
    QList<TGridColumn> FDetailColumns;
    QStringList FMasterKeys;
    QStringList FDetailKeys;
    QList<QMetaObject::Connection> FMasterConnections;
    QList<QMetaObject::Connection> FDetailConnections;
    int FMasterCount = 0;
    /// For each master row, the detail record indexes under it.
    QList<QList<int>> FChildren;
};
