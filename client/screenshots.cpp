// kolm-screenshots: drives the real client against a running server the way a counter works and saves
// pictures of its windows for the documentation: the login window, a whole physical inventory from
// "&Agregar" to the applied adjustments (general data, uploads with typed codes and a count file, the item
// detail dialog, the upload window, the comparison with its report preview, a sale posted while the count
// runs and the comparison showing it, the adjustment page, its question of the base and the folio message)
// and at last the main window with its list.
//
// Usage: kolm-screenshots OUTPUT_DIR LOGIN PASSWORD   (the server comes from Kolm.Inventory.ini)
//
// Every step goes through the real windows and actions; message boxes are the real ones and are answered
// by clicking their buttons. Only the file-open dialog is answered without showing it: it returns the count
// file the walk writes from barcodes of the demo store, read through the client's own connection.
#include "Application.h"
#include "BackgroundProcess.h"
#include "ClientDataSet.h"
#include "CompareGrid.h"
#include "DialogService.h"
#include "FormLogin.h"
#include "FormPhysical.h"
#include "FormPhysicalEdit.h"
#include "FormPhysicalEditUploadFile.h"
#include "Global.h"
#include "GridView.h"
#include "InventoryContext.h"
#include "LocalServerMethods.h"
#include "LookupComboBox.h"
#include "RemoteConnection.h"
#include "SQLConnection.h"
#include "ServerChannel.h"
#include "Style.h"
#include "Util.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <functional>

namespace {

/// The real dialogs, except the file-open dialog, which answers with the walk's count file.
class TWalkDialogService : public TQtDialogService {
public:
    // Ignores every argument and answers with FileName. That stays empty until the walk has
    // written its count file.
    QString GetOpenFileName(QWidget *AParent, const QString &ACaption, const QString &ADirectory,
                            const QString &AFilter) override {
        Q_UNUSED(AParent);
        Q_UNUSED(ACaption);
        Q_UNUSED(ADirectory);
        Q_UNUSED(AFilter);
        return FileName;
    }
    QString FileName;
};

/// Types `AText` into `AWidget` key by key, as the keyboard would.
void Type(QWidget *AWidget, const QString &AText) {
    // Each character is sent as a press and a release, synchronously through sendEvent, with key
    // code 0 and the character as the event's text.
    for (const QChar c : AText) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(AWidget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(AWidget, &release);
    }
}

void PressEnter(QWidget *AWidget) {
    // Sends only the press of Return, with no text; nothing in this program sends a release for
    // it.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(AWidget, &press);
}

/// The button of a message box whose caption is `ACaption` ("&Sí", "Aceptar" …).
QAbstractButton *BoxButton(QMessageBox *ABox, const QString &ACaption) {
    // Captions are compared exactly, mnemonic ampersand included, so "&Sí" matches and "Sí" does
    // not. Returns nullptr when no button matches.
    for (QAbstractButton *button : ABox->buttons()) {
        if (button->text() == ACaption) {
            return button;
        }
    }
    return nullptr;
}

/// A picture of the screen around `AWindow` (so that a message box over it is seen with it).
void GrabScreenAround(QWidget *AWindow, const QString &AFile) {
    // frameGeometry includes the title bar. grabWindow(0, …) copies that rectangle of the screen,
    // so whatever lies on top inside it is in the picture.
    const QRect frame = AWindow->frameGeometry();
    QScreen *screen = AWindow->screen();
    screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(AFile);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kolm-screenshots OUTPUT_DIR LOGIN PASSWORD\n");
        return 2;
    }
    TGlobal::Initialization();
    // The result stays 1 unless the last step of the walk completes.
    int result = 1;
    {
        TApplication app(argc, argv);
        ApplyKolmStyle(app);
        InstallPhysicalEditOpener();
        TWalkDialogService dialogs;
        // The service is installed before any window exists, so every dialog request goes through
        // it. It is reset at the end, before dialogs goes out of scope.
        IDialogService::SetInstance(&dialogs);
        const QDir out(QString::fromLocal8Bit(argv[1]));
        const QString login = QString::fromLocal8Bit(argv[2]);
        const QString password = QString::fromLocal8Bit(argv[3]);
        // Picture names are joined to OUTPUT_DIR; the folder is not created here.
        const auto picture = [&out](const char *AName) { return out.filePath(QString::fromLatin1(AName)); };
        QTemporaryDir work;

        TFormPhysical form;
        form.resize(1280, 760);
        form.show();

        QString failure;
        // Only the first failure is kept. Every later one just terminates the loop again.
        const auto fail = [&failure](const QString &AText) {
            if (failure.isEmpty()) {
                failure = AText;
            }
            TApplication::Terminate();
        };
        // Actions that may open a modal window run from the event loop, so that the walk's timer keeps
        // ticking inside that window's loop.
        const auto later = [&fail](std::function<void()> AAction) {
            // A zero timer posts the action to the event loop, so the current tick returns first.
            // A std::exception thrown by the action becomes the walk's failure instead of escaping
            // a Qt slot.
            QTimer::singleShot(0, [AAction = std::move(AAction), &fail] {
                try {
                    AAction();
                } catch (const std::exception &e) {
                    fail(QString::fromLocal8Bit(e.what()));
                }
            });
        };
        QPointer<TFormPhysicalEdit> lastEditor;
        // Returns the modal editor in front, or nullptr. The QPointer remembers the last editor
        // seen and turns null if that window is destroyed; answer uses it to picture the editor
        // behind a message box.
        const auto editor = [&lastEditor] {
            auto *shown = qobject_cast<TFormPhysicalEdit *>(QApplication::activeModalWidget());
            if (shown != nullptr) {
                lastEditor = shown;
            }
            return shown;
        };
        const auto box = [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); };
        // Answers the message box in front, which must begin with `APrefix`; false while there is none.
        const auto answer = [&](const QString &APrefix, const QString &AButton,
                                const QString &APicture = {}) {
            // Returns false both while no box is shown and after a failure. In the second case
            // fail has already ended the loop.
            QMessageBox *shown = box();
            if (shown == nullptr) {
                return false;
            }
            if (!shown->text().startsWith(APrefix)) {
                fail(QStringLiteral("unexpected message: ") + shown->text());
                return false;
            }
            if (!APicture.isEmpty()) {
                // Uses the last editor's screen area when one was seen, so the box appears over
                // it; otherwise it pictures the box alone.
                GrabScreenAround(lastEditor ? static_cast<QWidget *>(lastEditor) : shown, APicture);
            }
            std::printf("  message: %s\n", qPrintable(shown->text().simplified()));
            QAbstractButton *button = BoxButton(shown, AButton);
            if (button == nullptr) {
                fail(QStringLiteral("no button %1 on: %2").arg(AButton, shown->text()));
                return false;
            }
            button->click();
            return true;
        };
        const auto ready = [&](int APage) {
            // Ready means a modal editor is in front, not working, enabled with its wizard, and on
            // page APage. The walk uses page 0 for general data, 1 for uploads, 2 for the
            // comparison and 3 for adjustments.
            TFormPhysicalEdit *e = editor();
            return e != nullptr && !e->IsWorking() && e->isEnabled() && e->Wizard()->isEnabled() &&
                   e->Wizard()->ActivePageIndex() == APage;
        };
        const auto click = [&](const char *AName) {
            // editor() is dereferenced unchecked, so callers use click only once an editor is in
            // front. The click is deferred because it may open a modal window.
            auto *button = editor()->findChild<QAbstractButton *>(QString::fromLatin1(AName));
            if (button == nullptr || !button->isEnabled()) {
                fail(QStringLiteral("button %1 missing or disabled").arg(QString::fromLatin1(AName)));
                return;
            }
            later([button] { button->click(); });
        };
        const auto next = [&] {
            // Like click, the wizard's Next is pressed from the event loop.
            QPushButton *button = editor()->Wizard()->Button(TWizardControl::TButtonKind::Next);
            later([button] { button->click(); });
        };

        // The demo store's barcodes the walk counts, read through the client's connection: a few stationery
        // and hardware items by their piece barcode and the combinations of one garment, with the
        // theoretical stock of the editor's warehouse, so that the count has surpluses and shortages.
        struct TCounted {
            QString Code;
            QString Barcode;
            // True when the barcode belongs to an item combination, from CombinationID being
            // nonzero.
            bool Combination = false;
            // Theoretical stock in the editor's warehouse; 0 when the item has no on-hand row.
            double Stock = 0;
        };
        QList<TCounted> counted;
        QString batch;
        // FER and FAR items are typed in the code field and left out of the count file.
        const auto typedByHand = [](const TCounted &ARow) {
            return ARow.Code.startsWith(QLatin1String("FER")) || ARow.Code.startsWith(QLatin1String("FAR"));
        };
        const auto readBarcodes = [&](int AWarehouseID) {
            // Takes default, unit-less, non-deleted barcodes of the listed items. The LEFT JOIN
            // keeps items with no stock. COALESCE to 0 makes a barcode without combination match
            // the on-hand row without one. FormatSQL puts the warehouse in place of {0}.
            const QString sql = TUtil::FormatSQL(
                QStringLiteral(
                    "SELECT I.Code, IB.Barcode, COALESCE(IB.ItemCombinationID,0) AS CombinationID,"
                    " COALESCE(IOH.Quantity,0) AS Stock"
                    " FROM ItemBarcode IB"
                    " INNER JOIN Item I ON I.ID=IB.ItemID"
                    " LEFT JOIN InventoryOnHand IOH ON IOH.ItemID=IB.ItemID AND IOH.WarehouseID={0}"
                    " AND COALESCE(IOH.ItemCombinationID,0)=COALESCE(IB.ItemCombinationID,0)"
                    " WHERE IB.[Default]=1 AND IB.UnitID IS NULL AND IB.RecordStatusID<>2 AND"
                    " I.Code IN ('FER-00002','FER-00003','PAP-00098','PAP-00099','PAP-00100',"
                    "'ROP-00177','SER-00262','FAR-00224')"
                    " ORDER BY I.Code, IB.ID"),
                {AWarehouseID});
            Variant packet;
            TBackgroundProcess::Launch(QStringLiteral("Cargando referencias..."), [&] {
                packet = InventoryContext::Server().GL_OpenQuery(Variant::Null(), sql, false);
            });
            // A batch in stock of the batch-tracked item, for its detail dialog.
            const QString batchSql = TUtil::FormatSQL(
                QStringLiteral(
                    "SELECT MIN(IOHD.Batch) AS Batch FROM InventoryOnHandDetail IOHD"
                    " INNER JOIN InventoryOnHand IOH ON IOH.ID=IOHD.InventoryOnHandID"
                    " INNER JOIN Item I ON I.ID=IOH.ItemID"
                    " WHERE I.Code='FAR-00224' AND IOH.WarehouseID={0} AND IOHD.RecordStatusID<>2"),
                {AWarehouseID});
            Variant batchPacket;
            TBackgroundProcess::Launch(QStringLiteral("Cargando referencias..."), [&] {
                batchPacket = InventoryContext::Server().GL_OpenQuery(Variant::Null(), batchSql, false);
            });
            // batch is left unchanged when the batch packet has no row.
            TClientDataSet batches;
            batches.SetData(batchPacket.ToBytes());
            if (!batches.IsEmpty()) {
                batch = batches.FieldByName(QStringLiteral("Batch"))->AsString();
            }
            TClientDataSet rows;
            rows.SetData(packet.ToBytes());
            // Rows come ordered by code and barcode ID, so the garment's combinations always meet
            // garmentDelta in the same order.
            for (rows.First(); !rows.Eof(); rows.Next()) {
                TCounted row;
                row.Code = rows.FieldByName(QStringLiteral("Code"))->AsString();
                row.Barcode = rows.FieldByName(QStringLiteral("Barcode"))->AsString();
                row.Combination = rows.FieldByName(QStringLiteral("CombinationID"))->AsInteger() != 0;
                row.Stock = TUtil::VarToExtended(rows.FieldByName(QStringLiteral("Stock"))->Value());
                counted << row;
            }
        };
        // The count file: surpluses and shortages, every combination of the garment (some of them exact), a
        // barcode nobody has and a service, which the upload window lists as errors.
        const auto writeCountFile = [&] {
            QStringList lines;
            int garment = 0;
            int other = 0;
            for (const TCounted &row : counted) {
                if (typedByHand(row)) {
                    continue; // typed in the code field
                }
                if (row.Code.startsWith(QLatin1String("SER"))) {
                    lines << row.Barcode + QStringLiteral(",2");
                } else if (row.Combination) {
                    // Combinations cycle through +2, -1, 0, 0, and the fifth one gets +2 again.
                    // Stock 10 gives 12, 9, 10, 10. max keeps every quantity at least 1: stock 0
                    // with -1 gives 1.
                    static const double garmentDelta[] = {2, -1, 0, 0};
                    lines << row.Barcode + u',' +
                                 QString::number(std::max(1.0, row.Stock + garmentDelta[garment++ % 4]));
                } else {
                    // Other items alternate +5 and -3: stock 7 gives 12, and the next, stock 2,
                    // gives max(1, -1) = 1.
                    const double delta = (other++ % 2 == 0) ? 5 : -3;
                    lines << row.Barcode + u',' + QString::number(std::max(1.0, row.Stock + delta));
                }
            }
            // The unknown barcode goes third in the file. Inserting at index 2 needs at least two
            // lines before it.
            lines.insert(2, QStringLiteral("7509999999994,4"));
            const QString file = work.filePath(QStringLiteral("conteo-pasillo-2.csv"));
            QFile csv(file);
            if (!csv.open(QIODevice::WriteOnly)) {
                fail(QStringLiteral("cannot write ") + file);
                return;
            }
            // Lines are joined with CRLF and end with one, encoded as Latin-1.
            csv.write(lines.join(QStringLiteral("\r\n")).toLatin1() + "\r\n");
            // From here on, the upload window's open-file dialog answers with this file.
            dialogs.FileName = file;
            std::printf("  count file: %s\n", qPrintable(lines.join(QStringLiteral(" | "))));
        };
        // Barcodes already typed, so each is typed only once across the ticks of its step.
        QStringList typed;

        // The walk, one step after the other; a step returns true when it is done.
        QList<std::function<bool()>> steps;
        int wait = 0;
        // All steps share one counter. pause(3) is false on three calls and true on the fourth,
        // then resets, which is about 400 ms at the 100 ms tick.
        const auto pause = [&wait](int ATicks) { return ++wait > ATicks ? (wait = 0, true) : false; };
        steps << [&] {
            // Waits for the login window; the login is uppercased and the picture is taken before
            // the deferred click.
            auto *loginForm = qobject_cast<TFormLogin *>(QApplication::activeModalWidget());
            if (loginForm == nullptr) {
                return false;
            }
            loginForm->LoginEdit()->setText(login.toUpper());
            loginForm->PasswordEdit()->setText(password);
            loginForm->grab().save(picture("login.png"));
            later([loginForm] {
                loginForm->findChild<QPushButton *>(QStringLiteral("cxButton_Loggin"))->click();
            });
            return true;
        };
        steps << [&] {
            // Waits until the login window has closed and the main list is loaded and idle.
            return QApplication::activeModalWidget() == nullptr && !form.ActionsSuspended() &&
                   form.List()->Active() && pause(3);
        };
        // "&Agregar": a new inventory.
        steps << [&] {
            // Deferred because the action opens the modal editor.
            later([&form] { form.ActionNew()->trigger(); });
            return true;
        };
        steps << [&] {
            TFormPhysicalEdit *e = editor();
            // Waits until the editor has loaded its inventory before typing into it.
            if (e == nullptr || e->IsWorking() || !e->PI()->Active()) {
                return false;
            }
            // The editor is un-maximised and given a fixed size and position, so every editor
            // picture has the same frame.
            e->setWindowState(Qt::WindowNoState);
            e->resize(1280, 760);
            e->move(40, 40);
            auto *description = e->findChild<QLineEdit *>(QStringLiteral("edtDescription"));
            description->setFocus();
            Type(description, QStringLiteral("Conteo pasillo 2 - papelería y ropa"));
            e->findChild<TLookupComboBox *>(QStringLiteral("lcbType"))->SetEditValue(2);
            return true;
        };
        steps << [&] {
            // The pause lets the typed text and the type settle before the picture.
            if (!pause(3)) {
                return false;
            }
            editor()->grab().save(picture("editor-general-data.png"));
            next();
            return true;
        };
        steps << [&] {
            return answer(QStringLiteral("Se va a generar una copia del inventario"), QStringLiteral("&Sí"));
        };
        // "&Nueva": an upload, its description typed in the grid's cell.
        steps << [&] {
            if (!ready(1)) {
                return false;
            }
            // The barcodes are read only now, because the warehouse comes from the editor's
            // inventory record.
            readBarcodes(editor()->PI()->FieldByName(QStringLiteral("WarehouseID"))->AsInteger());
            writeCountFile();
            click("btnAdd");
            return true;
        };
        steps << [&] {
            auto *grid = editor()->findChild<TGridView *>(QStringLiteral("cxGrid_Uploads"));
            QLineEdit *cell = nullptr;
            // The last visible QLineEdit in the grid's viewport is taken as the new row's cell
            // editor. The step waits until the grid has opened one.
            for (QLineEdit *edit : grid->viewport()->findChildren<QLineEdit *>()) {
                if (edit->isVisible()) {
                    cell = edit;
                }
            }
            if (cell == nullptr) {
                return false;
            }
            Type(cell, QStringLiteral("Pasillo 2 - papelería y ropa"));
            PressEnter(cell);
            return true;
        };
        // Three codes typed in the code field, Enter after each; the batch-tracked item asks for its batch.
        steps << [&] {
            QWidget *modal = QApplication::activeModalWidget();
            // The item detail dialog is handled inside this step. Its batch is typed only if
            // empty; then OK is deferred. Returning false keeps the step going for the codes not
            // yet typed.
            if (modal != nullptr && modal->objectName() == QLatin1String("FormItemDetailEdit")) {
                if (!pause(3)) {
                    return false;
                }
                auto *batchEdit = modal->findChild<QLineEdit *>(QStringLiteral("edtBatch"));
                if (batchEdit->text().isEmpty()) {
                    batchEdit->setFocus();
                    Type(batchEdit, batch);
                }
                modal->grab().save(picture("item-detail.png"));
                auto *ok = modal->findChild<QPushButton *>(QStringLiteral("btnOk"));
                later([ok] { ok->click(); });
                return false;
            }
            // Waits for exactly one upload, saved and in browse state, before typing codes.
            if (!ready(1) || editor()->PIU()->RecordCount() != 1 || editor()->PIU()->State() != dsBrowse) {
                return false;
            }
            auto *code = editor()->findChild<QLineEdit *>(QStringLiteral("edtCode"));
            if (!code->isEnabled()) {
                return false;
            }
            // Types one barcode per tick and defers Enter, since Enter may open the detail dialog.
            // The step ends when the upload holds one line per typed barcode.
            for (const TCounted &row : counted) {
                if (typedByHand(row) && !typed.contains(row.Barcode)) {
                    typed << row.Barcode;
                    code->setFocus();
                    Type(code, row.Barcode);
                    later([code] { PressEnter(code); });
                    return false;
                }
            }
            return editor()->PIUD()->RecordCount() == typed.size();
        };
        // "Cargar desde &archivo".
        steps << [&] {
            click("btnUploadFile");
            return true;
        };
        steps << [&] {
            auto *upload = qobject_cast<TFormPhysicalEditUploadFile *>(QApplication::activeModalWidget());
            // Waits until the upload window has finished reading the file, then pauses so it
            // repaints.
            if (upload == nullptr || upload->InProcess() || !pause(3)) {
                return false;
            }
            upload->grab().save(picture("upload-file.png"));
            std::printf("  upload window: %lld lines read, %lld with error\n",
                        static_cast<long long>(upload->cdsItems()->RecordCount()),
                        static_cast<long long>(upload->cdsErrors()->RecordCount()));
            auto *ok = upload->findChild<QPushButton *>(QStringLiteral("cxButton_Ok"));
            later([ok] { ok->click(); });
            return true;
        };
        steps << [&] {
            // Back on page 1 after OK; the upload's lines now include the file's.
            if (!ready(1) || !pause(3)) {
                return false;
            }
            std::printf("  lines of the upload: %lld\n",
                        static_cast<long long>(editor()->PIUD()->RecordCount()));
            editor()->grab().save(picture("editor-uploads.png"));
            next();
            return true;
        };
        // "Comparación": run it, show the garment's combinations under its summary row.
        steps << [&] {
            if (!ready(2)) {
                return false;
            }
            click("btnExecuteCompare");
            return true;
        };
        steps << [&] {
            TFormPhysicalEdit *e = editor();
            // Waits until the comparison dataset is open and has rows.
            if (!ready(2) || !e->Compare()->Active() || e->Compare()->IsEmpty()) {
                return false;
            }
            auto *grid = e->findChild<TCompareGrid *>(QStringLiteral("cxGridCompare"));
            int garment = 0;
            TClientDataSet *compare = e->Compare();
            TCompareModel *summary = grid->SummaryModel();
            // Picks the last summary row whose first column starts with ROP; row 0 if none does.
            for (int row = 0; row < summary->rowCount(); ++row) {
                if (summary->data(summary->index(row, 0)).toString().startsWith(QLatin1String("ROP"))) {
                    garment = row;
                }
            }
            grid->SetCurrentSummaryRow(garment);
            std::printf("  comparison: %lld summary rows, %d detail rows under row %d\n",
                        static_cast<long long>(compare->RecordCount()), grid->DetailModel()->rowCount(),
                        garment);
            return true;
        };
        steps << [&] {
            if (!pause(3)) {
                return false;
            }
            editor()->grab().save(picture("comparison.png"));
            click("btnPrintCompare");
            return true;
        };
        // "&Imprimir": the comparison report's preview.
        steps << [&] {
            auto *preview = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
            // Waits longer here so the preview has time to render its pages. Events are processed
            // after the resize so the picture shows the new size.
            if (preview == nullptr || !pause(5)) {
                return false;
            }
            preview->resize(1100, 800);
            QCoreApplication::processEvents();
            preview->grab().save(picture("report-preview.png"));
            later([preview] { preview->reject(); });
            return true;
        };
        // Meanwhile the register sells two of the items typed by hand: the comparison run again shows them
        // moved since the copy.
        steps << [&] {
            if (!ready(2)) {
                return false;
            }
            // Collects each FER item's code once; typedByHand already covers FER, so FAR items are
            // left out.
            QStringList sold;
            for (const TCounted &row : counted) {
                if (typedByHand(row) && row.Code.startsWith(QLatin1String("FER")) &&
                    !sold.contains(row.Code)) {
                    sold << row.Code;
                }
            }
            QString lines;
            // A comma goes before every element but the first. Codes A and B give
            // {"Code":"A","Quantity":2},{"Code":"B","Quantity":2}.
            for (const QString &code : sold) {
                lines += QStringLiteral("%1{\"Code\":\"%2\",\"Quantity\":2}")
                             .arg(lines.isEmpty() ? QString() : QStringLiteral(","), code);
            }
            const QString movement =
                QStringLiteral("{\"StoreID\":%1,\"WarehouseID\":%2,\"Type\":\"salida\",\"Lines\":[%3]}")
                    .arg(InventoryContext::StoreID())
                    .arg(editor()->PI()->FieldByName(QStringLiteral("WarehouseID"))->AsInteger())
                    .arg(lines);
            QString folio;
            TBackgroundProcess::Launch(QStringLiteral("Registrando venta..."), [&] {
                // Calls the server method directly through the client's own connection. The
                // command is prepared before its parameters are set; parameter 0 is null, 1
                // carries the movement JSON, and output 2 is read back as the folio.
                TServerCommand command(InventoryContext::Connection().SQLConnection()->DBXConnection());
                command.SetCommandType(TServerCommand::ServerMethodType);
                command.SetText(QLatin1String(TWireProtocol::CommandPrefix) +
                                QStringLiteral("POS_SaveInventoryMovement"));
                command.Prepare();
                command.SetParameter(0, TWireKind::OleVariant, Variant::Null());
                command.SetParameter(1, TWireKind::String, movement);
                command.ExecuteUpdate();
                folio = command.Parameter(2, TWireKind::String).ToString();
            });
            std::printf("  sale during the count: %s (%s)\n", qPrintable(folio), qPrintable(sold.join(u' ')));
            // The comparison is run again after the sale so it reflects the movement.
            click("btnExecuteCompare");
            return true;
        };
        steps << [&] {
            TFormPhysicalEdit *e = editor();
            if (!ready(2) || !pause(3)) {
                return false;
            }
            auto *grid = e->findChild<TCompareGrid *>(QStringLiteral("cxGridCompare"));
            TCompareModel *summary = grid->SummaryModel();
            // Selects the first summary row starting with FER, one of the items just sold.
            for (int row = 0; row < summary->rowCount(); ++row) {
                if (summary->data(summary->index(row, 0)).toString().startsWith(QLatin1String("FER"))) {
                    grid->SetCurrentSummaryRow(row);
                    break;
                }
            }
            return true;
        };
        steps << [&] {
            if (!pause(3)) {
                return false;
            }
            std::printf("  information panel: %s\n", qPrintable(editor()->Wizard()->InfoPanelText()));
            editor()->grab().save(picture("comparison-moved.png"));
            next();
            return true;
        };
        // "Aplicar Ajustes de Inventario".
        steps << [&] {
            // Page 3 holds the adjustments.
            if (!ready(3) || !pause(3)) {
                return false;
            }
            editor()->grab().save(picture("adjustments.png"));
            click("btnApplyAdjusts");
            return true;
        };
        steps << [&] {
            return answer(QStringLiteral("¿Está seguro de aplicar los ajustes de inventario físico?"),
                          QStringLiteral("&Sí"));
        };
        // Against the current stock: what was sold during the count is not taken out again.
        steps << [&] {
            return answer(QStringLiteral("2 productos tuvieron movimientos"), QStringLiteral("&No"),
                          picture("adjustment-base.png"));
        };
        steps << [&] { return answer(QStringLiteral("El sistema generará:"), QStringLiteral("Aceptar")); };
        steps << [&] {
            // The pause lets the box paint before it is pictured.
            return pause(3) && answer(QStringLiteral("Se generó el movimiento de entrada"),
                                      QStringLiteral("Aceptar"), picture("adjustment-folio.png"));
        };
        steps << [&] {
            return answer(QStringLiteral("Se generó el movimiento de salida"), QStringLiteral("Aceptar"));
        };
        // "&Editar" on the applied inventory: going forward from its first page must leave it applied.
        const auto listedStatus = [&form] {
            // Reads the status name of the list's current record.
            return form.List()->FieldByName(QStringLiteral("DocumentStatus.Name"))->AsString();
        };
        steps << [&] {
            // Waits until the editor has closed and the main window's actions are free again.
            if (QApplication::activeModalWidget() != nullptr || form.ActionsSuspended() || !pause(5)) {
                return false;
            }
            form.List()->First();
            std::printf("  listed after the adjustment: %s\n", qPrintable(listedStatus()));
            later([&form] { form.ActionEdit()->trigger(); });
            return true;
        };
        steps << [&] {
            // Waits until the reopened editor, on page 0, has loaded its inventory.
            if (!ready(0) || !editor()->PI()->Active() || editor()->PI()->IsEmpty() || !pause(3)) {
                return false;
            }
            next();
            return true;
        };
        steps << [&] {
            if (!ready(1)) {
                return false;
            }
            // Cancel on page 1 closes the editor; the next step checks the inventory is still
            // listed as applied.
            QPushButton *cancel = editor()->Wizard()->Button(TWizardControl::TButtonKind::Cancel);
            later([cancel] { cancel->click(); });
            return true;
        };
        // Back in the main window: the applied inventory in the list.
        steps << [&] {
            if (QApplication::activeModalWidget() != nullptr || form.ActionsSuspended() || !pause(5)) {
                return false;
            }
            form.List()->First();
            std::printf("  listed after opening it again: %s\n", qPrintable(listedStatus()));
            if (listedStatus() != QStringLiteral("Aplicado")) {
                fail(QStringLiteral("the applied inventory is listed as ") + listedStatus());
                return false;
            }
            // The first row is made current only when the list has rows, so the picture shows it
            // selected.
            if (form.List()->RecordCount() > 0) {
                form.Grid()->setCurrentIndex(form.Grid()->model()->index(0, 0));
            }
            QCoreApplication::processEvents();
            form.grab().save(picture("main-window.png"));
            // The only place the result becomes success, just before the loop ends.
            result = 0;
            TApplication::Terminate();
            return true;
        };

        int step = 0;
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // Once every step is done, later ticks do nothing while the loop winds down.
            if (step >= steps.size()) {
                return;
            }
            QWidget *modal = QApplication::activeModalWidget();
            // Ticks restart at 0 when a step completes, so each step gets about 600 × 100 ms = 60
            // s.
            if (++ticks > 600) {
                fail(QStringLiteral("timed out at step %1 (window in front: %2)")
                         .arg(step)
                         .arg(QString::fromLatin1(modal ? modal->metaObject()->className() : "none")));
                return;
            }
            // A warning or an error is not part of the walk: whatever the program complained about is
            // reported.
            if (auto *shown = qobject_cast<QMessageBox *>(modal);
                shown != nullptr &&
                (shown->icon() == QMessageBox::Warning || shown->icon() == QMessageBox::Critical)) {
                fail(QStringLiteral("step %1: the program said: %2").arg(step).arg(shown->text()));
                shown->reject();
                return;
            }
            try {
                if (steps[step]()) {
                    std::printf("step %d done\n", step);
                    std::fflush(stdout);
                    ++step;
                    ticks = 0;
                }
            } catch (const std::exception &e) {
                fail(QStringLiteral("step %1: %2").arg(step).arg(QString::fromLocal8Bit(e.what())));
            }
        });
        timer.start(100);
        // Runs until fail or the last step calls Terminate. The timer keeps ticking inside modal
        // windows because their opening clicks were deferred to the event loop.
        app.exec();
        IDialogService::SetInstance(nullptr);
        // A recorded failure overrides the result and is printed to standard error.
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "kolm-screenshots: %s\n", qPrintable(failure));
            result = 1;
        }
    }
    // Finalization runs after the application object and every window are gone.
    TGlobal::Finalization();
    return result;
}
