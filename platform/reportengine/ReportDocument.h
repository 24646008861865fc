#pragma once

#include "ReportExpression.h"

#include <QColor>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <memory>
#include <vector>

class QDomElement;

/// Look of a text object (or of one of its highlights).
struct TReportTextStyle {
    QString FontFamily = QStringLiteral("DejaVu Sans");
    qreal FontSize = 9; // points
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    QColor Color = Qt::black;
    QColor Fill;                 // invalid: transparent
    int HAlign = Qt::AlignLeft;  // Qt::AlignLeft, AlignHCenter, AlignRight
    int VAlign = Qt::AlignTop;   // Qt::AlignTop, AlignVCenter, AlignBottom
    bool WordWrap = false;
    /// Sides of the frame: bit 0 left, 1 top, 2 right, 3 bottom.
    int Frame = 0;
    qreal FrameWidth = 0.2; // millimetres
    QColor FrameColor = Qt::black;
};

/// A conditional look: the first highlight whose condition holds replaces colours and weight.
struct TReportHighlight {
    TReportExpression Condition;
    TReportTextStyle Style;
};

/// An object placed on a band, positioned in millimetres from the band's top-left corner.
struct TReportObject {
    enum class Kind { Text, Line };
    Kind ObjectKind = Kind::Text;
    QString Name;
    QRectF Rect;              // Line: from top-left to bottom-right corner
    TReportTextTemplate Content;
    TReportTextStyle Style;   // Line: Color and FrameWidth
    QString DisplayFormat;    // picture for numeric values ("#,##0.00")
    QString DateFormat;       // pattern for date-time values ("dd/mm/yyyy")
    std::vector<TReportHighlight> Highlights;
};

enum class TReportBandType { ReportTitle, PageHeader, GroupHeader, MasterData, GroupFooter, Summary, PageFooter };

/// A horizontal strip of the page printed once, per page, per data row or per group.
struct TReportBand {
    TReportBandType BandType = TReportBandType::MasterData;
    QString Name;
    qreal Height = 0;           // millimetres
    QString DataSet;            // MasterData: user name of the data source
    TReportExpression Condition; // GroupHeader: the rows of a group share its value
    bool StartNewPage = false;  // GroupHeader: every group but the first begins a new page
    std::vector<TReportObject> Objects;
};

/// One page definition: paper, margins and its bands in document order.
struct TReportPage {
    QString Name;
    QSizeF Size{210, 297};          // millimetres, orientation applied
    bool Landscape = false;
    QMarginsF Margins{10, 10, 10, 10};
    std::vector<TReportBand> Bands;
};

/// A report document read from XML (element set in docs/report-format.md).
class TReportDocument {
public:
    /// Parses the document; raises `Exception` naming the line of the first fault.
    static std::unique_ptr<TReportDocument> FromXml(const QByteArray &AXml);

    QString Name;
    std::vector<TReportPage> Pages;

private:
    static TReportPage ReadPage(const QDomElement &AElement);
    static TReportBand ReadBand(const QDomElement &AElement);
    static TReportObject ReadObject(const QDomElement &AElement);
    static void ReadStyle(const QDomElement &AElement, TReportTextStyle &AStyle);
};
