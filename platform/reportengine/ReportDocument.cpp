/*
 * Turns report XML into a TReportDocument tree. FromXml checks the root and its Page children,
 * ReadPage settles paper size, orientation and margins, ReadBand reads each band with its
 * type-specific attributes, and ReadObject builds text and line objects, using ReadStyle to layer
 * attributes onto a style. The helpers in the anonymous namespace read numbers, booleans and
 * colours with defaults and turn every bad value into an Exception that carries the element's line
 * and tag. Expressions and text templates are parsed here but not bound, and their parse errors
 * are rethrown through ParseIn so they also name the element.
 */
#include "ReportDocument.h"

#include "Exception.h"

#include <QDomDocument>
#include <QPageSize>

namespace {

[[noreturn]] void Fail(const QDomElement &AElement, const QString &AWhat)
{
    throw Exception(QStringLiteral("Report document, line %1, <%2>: %3")
                        .arg(AElement.lineNumber())
                        .arg(AElement.tagName(), AWhat));
}

qreal ReadNumber(const QDomElement &AElement, const QString &AName, qreal ADefault, bool ARequired = false)
{
    if (!AElement.hasAttribute(AName)) {
        if (ARequired) {
            Fail(AElement, QStringLiteral("attribute \"%1\" is missing").arg(AName));
        }
        return ADefault;
    }
    bool ok = false;
    const qreal value = AElement.attribute(AName).trimmed().toDouble(&ok);
    if (!ok || value < 0) {
        Fail(AElement, QStringLiteral("\"%1\" is not a valid %2 (millimetres or points, \".\" as decimal separator)")
                           .arg(AElement.attribute(AName), AName));
    }
    return value;
}

// Accepts true/1 and false/0 after trimming, in any case ("TRUE" is true); anything else fails,
// and since Fail never returns no value is needed after it.
bool ReadBool(const QDomElement &AElement, const QString &AName, bool ADefault)
{
    if (!AElement.hasAttribute(AName)) {
        return ADefault;
    }
    const QString v = AElement.attribute(AName).trimmed().toLower();
    if (v == QLatin1String("true") || v == QLatin1String("1")) {
        return true;
    }
    if (v == QLatin1String("false") || v == QLatin1String("0")) {
        return false;
    }
    Fail(AElement, QStringLiteral("\"%1\" is not a valid %2 (true or false)").arg(AElement.attribute(AName), AName));
}

// "none" in any case yields a default-constructed, invalid QColor rather than ADefault, so an
// attribute can clear an inherited colour. Other text goes through QColor's name parser, so
// "#ff0000" or "red" are accepted and an unknown name fails.
QColor ReadColor(const QDomElement &AElement, const QString &AName, const QColor &ADefault)
{
    if (!AElement.hasAttribute(AName)) {
        return ADefault;
    }
    const QString v = AElement.attribute(AName).trimmed();
    if (v.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
        return {};
    }
    const QColor color(v);
    if (!color.isValid()) {
        Fail(AElement, QStringLiteral("\"%1\" is not a valid colour for %2").arg(v, AName));
    }
    return color;
}

// Maps a band's tag to its type, built once on first use; lookups are case-sensitive, so
// <masterdata> is not a band.
const QMap<QString, TReportBandType> &BandTypes()
{
    static const QMap<QString, TReportBandType> types = {
        {QStringLiteral("ReportTitle"), TReportBandType::ReportTitle},
        {QStringLiteral("PageHeader"), TReportBandType::PageHeader},
        {QStringLiteral("GroupHeader"), TReportBandType::GroupHeader},
        {QStringLiteral("MasterData"), TReportBandType::MasterData},
        {QStringLiteral("GroupFooter"), TReportBandType::GroupFooter},
        {QStringLiteral("Summary"), TReportBandType::Summary},
        {QStringLiteral("PageFooter"), TReportBandType::PageFooter},
    };
    return types;
}

// Parses an expression or a text, naming the element on failure.
template <typename TParsed, typename TParser>
TParsed ParseIn(const QDomElement &AElement, const QString &AText, TParser AParser)
{
    // Only Exception from the parser is caught and rethrown with the element's line, keeping the
    // parser's own message, with its position in the text, as the detail.
    try {
        return AParser(AText);
    } catch (const Exception &e) {
        Fail(AElement, e.Message());
    }
}

// Removes one pair of outer brackets only when both ends have one after trimming: "[a = 1]"
// becomes "a = 1", while "a = 1" and "[a" come back trimmed but otherwise as they were.
QString StripBrackets(const QString &AText)
{
    const QString t = AText.trimmed();
    if (t.startsWith(u'[') && t.endsWith(u']')) {
        return t.mid(1, t.size() - 2);
    }
    return t;
}

} // namespace

std::unique_ptr<TReportDocument> TReportDocument::FromXml(const QByteArray &AXml)
{
    QDomDocument dom;
    QString error;
    int line = 0;
    int column = 0;
    // setContent reports the first XML syntax fault with its line and column; nothing else is read
    // when it fails.
    if (!dom.setContent(AXml, &error, &line, &column)) {
        throw Exception(QStringLiteral("Report document is not valid XML: %1 (line %2, column %3)")
                            .arg(error)
                            .arg(line)
                            .arg(column));
    }
    const QDomElement root = dom.documentElement();
    if (root.tagName() != QLatin1String("Report")) {
        throw Exception(
            QStringLiteral("Report document expected, the document element is <%1>").arg(root.tagName()));
    }
    auto doc = std::make_unique<TReportDocument>();
    doc->Name = root.attribute(QStringLiteral("name"));
    // firstChildElement and nextSiblingElement skip text and comments, so only elements are
    // checked, and any element other than <Page> is rejected rather than ignored.
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.tagName() != QLatin1String("Page")) {
            Fail(e, QStringLiteral("unknown element; a report holds <Page> elements"));
        }
        doc->Pages.push_back(ReadPage(e));
    }
    // A report with no pages, such as an empty <Report/>, is an error.
    if (doc->Pages.empty()) {
        throw Exception(QStringLiteral("Report document has no <Page>"));
    }
    return doc;
}

TReportPage TReportDocument::ReadPage(const QDomElement &AElement)
{
    TReportPage page;
    page.Name = AElement.attribute(QStringLiteral("name"));
    // Without a paper attribute the page is A4; paper names are matched case-sensitively.
    const QString paper = AElement.attribute(QStringLiteral("paper"), QStringLiteral("A4"));
    static const QMap<QString, QPageSize::PageSizeId> papers = {
        {QStringLiteral("A4"), QPageSize::A4},
        {QStringLiteral("A5"), QPageSize::A5},
        {QStringLiteral("Letter"), QPageSize::Letter},
        {QStringLiteral("Legal"), QPageSize::Legal},
    };
    // Either width or height switches to a custom size and makes both required, so width="100"
    // alone fails on the missing height, and paper is then ignored. Otherwise the paper name gives
    // the size in millimetres from QPageSize, A4 being 210 x 297.
    if (AElement.hasAttribute(QStringLiteral("width")) || AElement.hasAttribute(QStringLiteral("height"))) {
        page.Size = QSizeF(ReadNumber(AElement, QStringLiteral("width"), 0, true),
                           ReadNumber(AElement, QStringLiteral("height"), 0, true));
    } else if (papers.contains(paper)) {
        page.Size = QPageSize::size(papers.value(paper), QPageSize::Millimeter);
    } else {
        Fail(AElement, QStringLiteral("unknown paper \"%1\" (A4, A5, Letter, Legal or width and height)").arg(paper));
    }
    const QString orientation = AElement.attribute(QStringLiteral("orientation"), QStringLiteral("portrait"));
    // Landscape swaps the sides only when the page is narrower than tall, so a custom width="297"
    // height="210" is kept as given; orientation values are case-sensitive.
    if (orientation == QLatin1String("landscape")) {
        page.Landscape = true;
        if (page.Size.width() < page.Size.height()) {
            page.Size.transpose();
        }
    } else if (orientation != QLatin1String("portrait")) {
        Fail(AElement, QStringLiteral("orientation must be portrait or landscape"));
    }
    // "margin" sets the default for all four sides and each side attribute overrides it:
    // margin="15" marginLeft="25" gives left 25 and 15 on the others; with neither, every side is
    // 10.
    const qreal margin = ReadNumber(AElement, QStringLiteral("margin"), 10);
    page.Margins = QMarginsF(ReadNumber(AElement, QStringLiteral("marginLeft"), margin),
                             ReadNumber(AElement, QStringLiteral("marginTop"), margin),
                             ReadNumber(AElement, QStringLiteral("marginRight"), margin),
                             ReadNumber(AElement, QStringLiteral("marginBottom"), margin));
    // Margins that use up the whole width or height fail: on portrait A4, left 105 plus right 105
    // equals the 210 width and is rejected.
    if (page.Margins.left() + page.Margins.right() >= page.Size.width() ||
        page.Margins.top() + page.Margins.bottom() >= page.Size.height()) {
        Fail(AElement, QStringLiteral("the margins leave no room on the page"));
    }
    // Every child element must be a band; ReadBand rejects anything else, and bands keep their
    // document order.
    for (QDomElement e = AElement.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        page.Bands.push_back(ReadBand(e));
    }
    return page;
}

TReportBand TReportDocument::ReadBand(const QDomElement &AElement)
{
    // Unknown tags are rejected before any attribute is read.
    if (!BandTypes().contains(AElement.tagName())) {
        Fail(AElement, QStringLiteral("unknown element; a page holds the bands ReportTitle, PageHeader, GroupHeader, "
                                      "MasterData, GroupFooter, Summary and PageFooter"));
    }
    TReportBand band;
    band.BandType = BandTypes().value(AElement.tagName());
    // The name defaults to the tag, so unnamed bands of one type share a name.
    band.Name = AElement.attribute(QStringLiteral("name"), AElement.tagName());
    // height is required for every band type.
    band.Height = ReadNumber(AElement, QStringLiteral("height"), 0, true);
    if (band.BandType == TReportBandType::MasterData) {
        // Only MasterData reads dataset; the text is trimmed and must not be empty, and it is kept
        // as the name of the data source.
        band.DataSet = AElement.attribute(QStringLiteral("dataset")).trimmed();
        if (band.DataSet.isEmpty()) {
            Fail(AElement, QStringLiteral("attribute \"dataset\" is missing"));
        }
    }
    if (band.BandType == TReportBandType::GroupHeader) {
        // The condition may be written with or without surrounding brackets; stripping comes first
        // so both "[]" and an absent attribute count as missing before parsing.
        const QString condition = StripBrackets(AElement.attribute(QStringLiteral("condition")));
        if (condition.isEmpty()) {
            Fail(AElement, QStringLiteral("attribute \"condition\" is missing"));
        }
        band.Condition = ParseIn<TReportExpression>(AElement, condition, &TReportExpression::Parse);
        // newPage is read only for group headers; other bands keep StartNewPage false.
        band.StartNewPage = ReadBool(AElement, QStringLiteral("newPage"), false);
    }
    // Each child element becomes an object; ReadObject rejects tags other than Text and Line.
    for (QDomElement e = AElement.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        band.Objects.push_back(ReadObject(e));
    }
    return band;
}

// Overlays the element's attributes onto AStyle: each attribute absent from the element keeps the
// value AStyle already holds, which is how a highlight inherits its text object's look. Values are
// checked by the Read helpers and the first bad one fails.
void TReportDocument::ReadStyle(const QDomElement &AElement, TReportTextStyle &AStyle)
{
    AStyle.FontFamily = AElement.attribute(QStringLiteral("font"), AStyle.FontFamily);
    AStyle.FontSize = ReadNumber(AElement, QStringLiteral("size"), AStyle.FontSize);
    AStyle.Bold = ReadBool(AElement, QStringLiteral("bold"), AStyle.Bold);
    AStyle.Italic = ReadBool(AElement, QStringLiteral("italic"), AStyle.Italic);
    AStyle.Underline = ReadBool(AElement, QStringLiteral("underline"), AStyle.Underline);
    AStyle.Color = ReadColor(AElement, QStringLiteral("color"), AStyle.Color);
    AStyle.Fill = ReadColor(AElement, QStringLiteral("fill"), AStyle.Fill);
    AStyle.WordWrap = ReadBool(AElement, QStringLiteral("wrap"), AStyle.WordWrap);
    AStyle.FrameWidth = ReadNumber(AElement, QStringLiteral("frameWidth"), AStyle.FrameWidth);
    AStyle.FrameColor = ReadColor(AElement, QStringLiteral("frameColor"), AStyle.FrameColor);
    // align and valign are matched case-sensitively and mapped to Qt alignment flags.
    if (AElement.hasAttribute(QStringLiteral("align"))) {
        const QString a = AElement.attribute(QStringLiteral("align"));
        if (a == QLatin1String("left")) {
            AStyle.HAlign = Qt::AlignLeft;
        } else if (a == QLatin1String("center")) {
            AStyle.HAlign = Qt::AlignHCenter;
        } else if (a == QLatin1String("right")) {
            AStyle.HAlign = Qt::AlignRight;
        } else {
            Fail(AElement, QStringLiteral("align must be left, center or right"));
        }
    }
    if (AElement.hasAttribute(QStringLiteral("valign"))) {
        const QString a = AElement.attribute(QStringLiteral("valign"));
        if (a == QLatin1String("top")) {
            AStyle.VAlign = Qt::AlignTop;
        } else if (a == QLatin1String("center")) {
            AStyle.VAlign = Qt::AlignVCenter;
        } else if (a == QLatin1String("bottom")) {
            AStyle.VAlign = Qt::AlignBottom;
        } else {
            Fail(AElement, QStringLiteral("valign must be top, center or bottom"));
        }
    }
    // frame is a space-separated list of sides ORed into bits left 1, top 2, right 4, bottom 8:
    // "left bottom" gives 9 and "all" gives 15. The result replaces the inherited frame instead of
    // adding to it, so "none" or an empty value clears it to 0.
    if (AElement.hasAttribute(QStringLiteral("frame"))) {
        int frame = 0;
        for (const QString &side : AElement.attribute(QStringLiteral("frame")).split(u' ', Qt::SkipEmptyParts)) {
            if (side == QLatin1String("left")) {
                frame |= 1;
            } else if (side == QLatin1String("top")) {
                frame |= 2;
            } else if (side == QLatin1String("right")) {
                frame |= 4;
            } else if (side == QLatin1String("bottom")) {
                frame |= 8;
            } else if (side == QLatin1String("all")) {
                frame |= 15;
            } else if (side != QLatin1String("none")) {
                Fail(AElement, QStringLiteral("frame lists left, top, right, bottom, all or none"));
            }
        }
        AStyle.Frame = frame;
    }
}

TReportObject TReportDocument::ReadObject(const QDomElement &AElement)
{
    TReportObject object;
    // The object kind comes from the tag alone; any other tag fails.
    if (AElement.tagName() == QLatin1String("Text")) {
        object.ObjectKind = TReportObject::Kind::Text;
    } else if (AElement.tagName() == QLatin1String("Line")) {
        object.ObjectKind = TReportObject::Kind::Line;
    } else {
        Fail(AElement, QStringLiteral("unknown element; a band holds <Text> and <Line> objects"));
    }
    object.Name = AElement.attribute(QStringLiteral("name"), AElement.tagName());
    // left and top default to 0; width and height are required only for Text, so a Line may omit
    // either and gets 0 for it.
    object.Rect = QRectF(ReadNumber(AElement, QStringLiteral("left"), 0), ReadNumber(AElement, QStringLiteral("top"), 0),
                         ReadNumber(AElement, QStringLiteral("width"), 0, object.ObjectKind == TReportObject::Kind::Text),
                         ReadNumber(AElement, QStringLiteral("height"), 0, object.ObjectKind == TReportObject::Kind::Text));
    // A Line reads only color (default black) and lineWidth (default 0.2) into Style and returns
    // early; its children, formats and other style attributes are not read.
    if (object.ObjectKind == TReportObject::Kind::Line) {
        object.Style.Color = ReadColor(AElement, QStringLiteral("color"), Qt::black);
        object.Style.FrameWidth = ReadNumber(AElement, QStringLiteral("lineWidth"), 0.2);
        return object;
    }
    // The object's style is read before its children, so each Highlight below starts from the
    // fully read object style.
    ReadStyle(AElement, object.Style);
    object.DisplayFormat = AElement.attribute(QStringLiteral("format"));
    object.DateFormat = AElement.attribute(QStringLiteral("dateFormat"));
    QString content;
    // Walks all child nodes, not only elements: text and CDATA pieces are joined in order into the
    // template text, while comments and other node kinds are skipped.
    for (QDomNode n = AElement.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.isText() || n.isCDATASection()) {
            content += n.toCharacterData().data();
        } else if (n.isElement()) {
            const QDomElement e = n.toElement();
            if (e.tagName() != QLatin1String("Highlight")) {
                Fail(e, QStringLiteral("unknown element; a text object holds its text and <Highlight> elements"));
            }
            TReportHighlight highlight;
            // The highlight's condition is parsed with brackets stripped; an absent or blank
            // attribute gives an empty expression, which the next check rejects.
            highlight.Condition = ParseIn<TReportExpression>(
                e, StripBrackets(e.attribute(QStringLiteral("condition"))), &TReportExpression::Parse);
            if (highlight.Condition.IsEmpty()) {
                Fail(e, QStringLiteral("attribute \"condition\" is missing"));
            }
            highlight.Style = object.Style;
            ReadStyle(e, highlight.Style);
            object.Highlights.push_back(std::move(highlight));
        }
    }
    // Indentation around the text in the XML file is not part of it.
    object.Content = ParseIn<TReportTextTemplate>(AElement, content.trimmed(), &TReportTextTemplate::Parse);
    return object;
}
