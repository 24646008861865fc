#pragma once

#include "ReportDocument.h"

#include <QFont>
#include <QImage>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;
class QPainter;
class QPrinter;
class QWidget;
class TReportDataSource;
class TReportScriptLibrary;

/// The look of prepared text, shared by all items that use it.
struct TPreparedStyle {
    QFont Font;
    QColor Color;
    QColor Fill;
    int Flags = 0; // Qt alignment and word-wrap flags
    int Frame = 0;
    qreal FrameWidth = 0;
    QColor FrameColor;
};

/// One thing drawn on a prepared page, in millimetres from the page's top-left corner.
struct TPreparedItem {
    bool IsLine = false;
    int Style = 0; // index into TPreparedReport::Styles; lines use Color and FrameWidth of it
    QRectF Rect;
    QString Text;
};

struct TPreparedPage {
    QSizeF Size; // millimetres, as displayed
    bool Landscape = false;
    std::vector<TPreparedItem> Items;
};

/// The laid-out pages of a prepared report.
struct TPreparedReport {
    std::vector<TPreparedStyle> Styles;
    std::vector<TPreparedPage> Pages;
};

/// A report: a document loaded from XML, the data sources it reads by user name and the function
/// library its expressions call. `Prepare` lays the pages out; they can then be rendered, previewed,
/// printed or exported to PDF.
///
/// The data sources are not owned; they must outlive `Prepare`. Field values are read while preparing
/// only, so the prepared pages stay valid when the sources change afterwards.
class TReport {
public:
    TReport();
    ~TReport();
    TReport(const TReport &) = delete;
    TReport &operator=(const TReport &) = delete;

    /// Loads the document from XML bytes (a UTF-8 byte-order mark is accepted); raises `Exception` and
    /// leaves the report empty when the document is not valid.
    void LoadFromXml(const QByteArray &AXml);
    /// Loads the document from the rest of a stream.
    void LoadFromStream(QIODevice &AStream);
    bool IsLoaded() const { return FDocument != nullptr; }
    const TReportDocument *Document() const { return FDocument.get(); }
    /// The report's name (the document's "name" attribute).
    QString Name() const;

    /// Makes a data source available to the report under its user name; a later source with the same
    /// user name hides an earlier one.
    void AddDataSource(TReportDataSource *ASource);
    void RemoveDataSource(TReportDataSource *ASource);
    void ClearDataSources();

    /// The library expressions call; the shared library `TReportScriptLibrary::Global()` by default.
    void SetLibrary(const TReportScriptLibrary *ALibrary);

    /// Binds the document to the data sources and functions and lays out the pages. Raises `Exception`
    /// for an unknown data source, field, variable or function, or a value an expression cannot compute;
    /// the prepared pages are then empty.
    void Prepare();
    bool IsPrepared() const { return FPrepared != nullptr; }
    const TPreparedReport &Prepared() const;
    int PageCount() const { return FPrepared ? static_cast<int>(FPrepared->Pages.size()) : 0; }

    /// Draws one prepared page on a painter whose device has `ADpiX` × `ADpiY` dots per inch, with the
    /// page's top-left corner at the device origin.
    void RenderPage(QPainter &APainter, int AIndex, qreal ADpiX, qreal ADpiY) const;
    /// One prepared page as an image of `ADpi` dots per inch on a white background.
    QImage RenderPageToImage(int AIndex, int ADpi = 96) const;
    /// Writes the prepared report as PDF into `ADevice` (open for writing, or opened here).
    void ExportToPdf(QIODevice &ADevice) const;
    /// Writes the prepared report as a PDF file; raises `Exception` when the file cannot be written.
    void ExportToPdf(const QString &AFileName) const;
    /// Prints the prepared pages on a printer (or the preview's printer).
    void Print(QPrinter &APrinter) const;

    /// Asks where to export the PDF from the preview; an empty answer cancels. By default a file dialog.
    using TFileNameProvider = std::function<QString(QWidget *AParent, const QString &ASuggestedName)>;
    void SetPdfFileNameProvider(TFileNameProvider AProvider) { FPdfFileNameProvider = std::move(AProvider); }
    /// Shows the prepared report modally in a print preview at 100 % (print, zoom, page navigation, page
    /// set-up and export to PDF, which writes over an existing file without asking). The dialog's object
    /// name is "reportPreview".
    void ShowPreview(QWidget *AParent = nullptr);

    /// Forgets the prepared pages (the document stays loaded).
    void ClearPrepared();
    /// Forgets document and prepared pages.
    void Clear();

private:
    std::unique_ptr<TReportDocument> FDocument;
    std::unique_ptr<TPreparedReport> FPrepared;
    QList<TReportDataSource *> FDataSources;
    const TReportScriptLibrary *FLibrary = nullptr;
    TFileNameProvider FPdfFileNameProvider;
};
