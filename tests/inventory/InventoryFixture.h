#pragma once

#include "Variant.h"

#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

class TAppServer;
class TFormPhysicalEdit;
class TSqliteDatabase;

/// The child widget `AName` of `AParent`; a missing child ends the test run (the window changed shape).
template <typename T> T *Child(QWidget *AParent, const char *AName) {
    T *child = AParent->findChild<T *>(QString::fromLatin1(AName));
    if (child == nullptr) {
        qFatal("child %s not found", AName);
    }
    return child;
}

/// An application server on a free loopback port with a small store, and the program's global objects
/// pointed at it with a logged-in user who holds every permission.
///
/// Store 1 "CENTRO" (warehouses 10 AUXILIAR and 11 GENERAL, the main one) and store 2. Units 1 PIEZA, 2 CAJA
/// (12 piezas), 3 KILO (variable), 4 PAQUETE (no conversion row). Items:
/// 100 A100 GALLETAS (entries converted to the base unit; barcodes 750100 in CAJA and 750101 without unit),
/// 101 A101 REFRESCO (entries kept; barcode 750110 in CAJA), 102 S102 TELEFONO (serial; SN-1 in stock),
/// 103 X103 SERVICIO (service type, barcode 750130), 104 Z104 ZAPATO (no barcode, no stock),
/// 105 Q105 QUESO (KILO variable factor, barcode 750150 in KILO).
class TInventoryFixture {
public:
    static constexpr int StoreID = 1;
    static constexpr int MainWarehouseID = 11;
    static constexpr int UserID = 1;

    TInventoryFixture();
    ~TInventoryFixture();

    /// A direct connection to the server's database, for checking what was stored.
    TSqliteDatabase &Db() { return *FDb; }
    Variant Scalar(const QString &ASql, const VariantList &AValues = {});

    /// Rows of `ATable` that meet `AWhere`.
    int Count(const QString &ATable, const QString &AWhere = QStringLiteral("1=1"),
              const VariantList &AValues = {});

    /// A path in the fixture's own folder, and a file written there with `AContent` (count files of tests).
    QString FilePath(const QString &AName) const { return FDir.filePath(AName); }
    QString WriteFile(const QString &AName, const QByteArray &AContent) const;

    /// Gives the user every permission the editor asks for (and 1235), then takes `ARevoked` away.
    static void SetPermissions(const QList<int> &ARevoked = {});

    /// An editor on a newly saved partial inventory `ADescription` with one upload "CARGA 1" selected.
    static std::unique_ptr<TFormPhysicalEdit> EditorWithUpload(const QString &ADescription);
    /// Types `ACode` into the editor's code field and presses Enter.
    static void Scan(TFormPhysicalEdit *AForm, const QString &ACode);
    /// Numbers shown and read with "." for decimals and "," for thousands, whatever the machine's locale.
    static void UsePointDecimals();

private:
    void Seed();

    QTemporaryDir FDir;
    std::unique_ptr<TSqliteDatabase> FDb;
    std::unique_ptr<TAppServer> FServer;
};
