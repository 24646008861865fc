/*
 * Turns a loaded report document into prepared pages and draws them. TReportBuilder first binds
 * every band's expressions to data-source fields and aggregate slots, splitting each page
 * definition into sections: the group headers, a master data band and the group footers. It then
 * walks each section's rows, placing bands top to bottom and starting a new page when a band does
 * not fit. When any object prints the total page count, the whole layout runs twice and only the
 * second result is kept. Prepared pages hold items positioned in millimetres, with indexes into a
 * shared style table. RenderPage converts these to device units for images, PDF, printing and
 * preview.
 */
#include "Report.h"

#include "Exception.h"
#include "FormatFloat.h"
#include "ReportDataSource.h"
#include "ReportScriptLibrary.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QHash>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QToolBar>
#include <optional>

namespace {

// Converts the document's millimetres to device units: dots per millimetre = dpi / 25.4.
constexpr qreal MmPerInch = 25.4;
constexpr qreal TextPaddingX = 0.5; // millimetres between frame and text
constexpr qreal TextPaddingY = 0.2;
// Tolerance for comparing millimetre positions, so rounding in band heights does not force an
// extra page break.
constexpr qreal Epsilon = 1e-6;

// When a slot is reset: Group at each header of its level or an outer one, Page at each StartPage,
// Report only at the start of a pass.
enum class TAggregateScope { Group, Page, Report };

// One slot per aggregate call found while binding; its index in FAggregates is the id the
// expression uses to ask for the value.
struct TAggregateSlot {
    const TReportExprNode *Node = nullptr;
    TAggregateScope Scope = TAggregateScope::Report;
    int Section = -1;   // the section of its band, or -1 for page-level bands
    int GroupLevel = 0; // Group scope: the level whose start resets it
    // Source indexes of the fields in the aggregate's argument. A page-level slot accumulates only
    // rows of these sources, or rows of every section when the list is empty.
    std::vector<int> Sources;
    Decimal Sum = 0;
    qint64 Count = 0;
    // Null until the first non-empty value arrives.
    Variant Extreme; // Min or Max

    void Reset()
    {
        Sum = 0;
        Count = 0;
        Extreme = Variant::Null();
    }
};

// A master band with the group headers before it and the group footers after it.
struct TSection {
    const TReportBand *Master = nullptr;
    int SourceIndex = -1;
    std::vector<const TReportBand *> Headers; // outermost first
    std::vector<const TReportBand *> Footers; // innermost first
};

QFont MakeFont(const TReportTextStyle &AStyle)
{
    QFont font(AStyle.FontFamily);
    font.setPointSizeF(AStyle.FontSize);
    font.setBold(AStyle.Bold);
    font.setItalic(AStyle.Italic);
    font.setUnderline(AStyle.Underline);
    return font;
}

// QPageSize is built from the portrait dimensions and the orientation is given separately, so a
// page stored as 297 × 210 becomes a 210 × 297 size in Landscape. ExactMatch keeps a custom size
// from being snapped to a nearby standard size. The margins are zero because item positions
// already include the page's margins.
QPageLayout LayoutOf(const TPreparedPage &APage)
{
    QSizeF portrait = APage.Size;
    if (portrait.width() > portrait.height()) {
        portrait.transpose();
    }
    const QPageSize size(portrait, QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    return QPageLayout(size, APage.Landscape || APage.Size.width() > APage.Size.height() ? QPageLayout::Landscape
                                                                                          : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

// Lays one page definition of a document out; the report runs it once, or twice when the number of
// pages is printed.
class TReportBuilder : public TReportBinder, public TReportEvalContext {
public:
    TReportBuilder(TReportDocument &ADocument, const QList<TReportDataSource *> &ASources,
                   const TReportScriptLibrary &ALibrary)
        : FDocument(ADocument), FSources(ASources), FLibrary(ALibrary)
    {
        // Taken once, so Date, Time and Now read the same in every band and in both passes.
        FStart = DateTimeUtil::Now();
    }

    std::unique_ptr<TPreparedReport> Build()
    {
        auto prepared = std::make_unique<TPreparedReport>();
        FPrepared = prepared.get();
        // Binding happens once, before both passes, so the style table and aggregate slots are
        // shared by the passes.
        BindAll();
        const bool twoPasses = UsesTotalPages();
        // The first pass only counts pages; TotalPages reads 0 during it. If that pass produced 3
        // pages, the kept pass prints "of 3". Styles are kept; only the pages are dropped.
        if (twoPasses) {
            RunPass();
            FTotalPages = static_cast<int>(FPrepared->Pages.size());
            FPrepared->Pages.clear();
        }
        RunPass();
        return prepared;
    }

    // --- TReportBinder ---------------------------------------------------------------------------------
    void ResolveField(const QString &ASource, const QString &AField, int &ASourceIndex, int &AFieldIndex) override
    {
        // The source name is matched case-insensitively. The Exception thrown here is later
        // prefixed with the band and object names by BindBand.
        ASourceIndex = SourceIndex(ASource);
        if (ASourceIndex < 0) {
            throw Exception(QStringLiteral("Unknown data source \"%1\"").arg(ASource));
        }
        AFieldIndex = FSources.at(ASourceIndex)->FieldIndex(AField);
        if (AFieldIndex < 0) {
            throw Exception(QStringLiteral("Unknown field \"%1\" in data source \"%2\"").arg(AField, ASource));
        }
    }

    // Called while BindBand binds a band, so FBindBand, FBindSection and FBindGroupLevel describe
    // where the aggregate sits. Its scope follows the band type: group bands give Group scope,
    // page header and footer give Page scope, and every other band gives Report scope.
    int RegisterAggregate(const TReportExprNode &ANode) override
    {
        TAggregateSlot slot;
        slot.Node = &ANode;
        slot.Section = FBindSection;
        switch (FBindBand->BandType) {
        case TReportBandType::GroupHeader:
        case TReportBandType::GroupFooter:
            slot.Scope = TAggregateScope::Group;
            slot.GroupLevel = FBindGroupLevel;
            break;
        case TReportBandType::PageHeader:
        case TReportBandType::PageFooter: slot.Scope = TAggregateScope::Page; break;
        default: slot.Scope = TAggregateScope::Report; break;
        }
        // An aggregate with no argument collects no sources, so as a page-level slot it counts
        // rows of every section.
        if (!ANode.Args.empty()) {
            CollectSources(*ANode.Args.front(), slot.Sources);
        }
        slot.Reset();
        FAggregates.push_back(slot);
        return static_cast<int>(FAggregates.size()) - 1;
    }

    const TReportScriptLibrary &Library() const override { return FLibrary; }

    // --- TReportEvalContext ----------------------------------------------------------------------------
    Variant FieldValue(int ASourceIndex, int AFieldIndex) const override
    {
        // Inside a section, fields of the section's own source come from the row buffer that
        // RunSection points FRow at. This lets footers show the last row of the ended group after
        // the source has moved on. Fields of other sources read that source's current record.
        if (ASourceIndex == FRowSource && FRow) {
            return FRow->at(AFieldIndex);
        }
        return FSources.at(ASourceIndex)->Value(AFieldIndex);
    }

    Variant VariableValue(TReportVariable AVariable) const override
    {
        switch (AVariable) {
        // Pages built so far. StartPage pushes the page before placing bands, so this is the
        // 1-based number of the page being filled.
        case TReportVariable::Page: return Variant(static_cast<qint64>(FPrepared->Pages.size()));
        case TReportVariable::TotalPages: return Variant(static_cast<qint64>(FTotalPages));
        case TReportVariable::Line: return Variant(static_cast<qint64>(FLine));
        // The date is the whole part of the start value and the time its fraction: 45000.75 gives
        // date 45000 and time 0.75.
        case TReportVariable::Date: return Variant::FromDateTime(std::floor(FStart));
        case TReportVariable::Time: return Variant::FromDateTime(FStart - std::floor(FStart));
        case TReportVariable::Now: return Variant::FromDateTime(FStart);
        }
        return {};
    }

    Variant AggregateValue(int AAggregateId) const override
    {
        const TAggregateSlot &slot = FAggregates.at(AAggregateId);
        switch (slot.Node->Aggregate) {
        case TReportAggregateKind::Sum: return Variant(slot.Sum);
        case TReportAggregateKind::Count: return Variant(slot.Count);
        // Count counts every row, while Sum and Avg skip empty values. For rows 10, 20 and null,
        // Sum is 30, the Avg count is 2 and Avg is 15. Without values Avg is 0, not null.
        case TReportAggregateKind::Avg: return slot.Count ? Variant(slot.Sum / slot.Count) : Variant(Decimal(0));
        case TReportAggregateKind::Min:
        case TReportAggregateKind::Max: return slot.Extreme;
        }
        return {};
    }

private:
    // Walks the whole argument tree depth first, adding each referenced source index once.
    static void CollectSources(const TReportExprNode &ANode, std::vector<int> &AResult)
    {
        if (ANode.NodeKind == TReportExprNode::Kind::Field &&
            std::find(AResult.begin(), AResult.end(), ANode.SourceIndex) == AResult.end()) {
            AResult.push_back(ANode.SourceIndex);
        }
        for (const auto &arg : ANode.Args) {
            CollectSources(*arg, AResult);
        }
    }

    int SourceIndex(const QString &AName) const
    {
        // The last source added under a name wins.
        for (int i = static_cast<int>(FSources.size()) - 1; i >= 0; --i) {
            if (FSources.at(i)->UserName().compare(AName, Qt::CaseInsensitive) == 0) {
                return i;
            }
        }
        return -1;
    }

    [[noreturn]] static void FailIn(const TReportBand &ABand, const QString &AObject, const QString &AMessage)
    {
        // Messages read like: Band "Detail", object "Total": followed by the cause.
        throw Exception(AObject.isEmpty() ? QStringLiteral("Band \"%1\": %2").arg(ABand.Name, AMessage)
                                          : QStringLiteral("Band \"%1\", object \"%2\": %3").arg(ABand.Name, AObject, AMessage));
    }

    void BindBand(const TReportBand &ABand, int ASection, int AGroupLevel)
    {
        // The document is bound in place: its sections point at its bands.
        auto &band = const_cast<TReportBand &>(ABand);
        FBindBand = &ABand;
        FBindSection = ASection;
        FBindGroupLevel = AGroupLevel;
        try {
            band.Condition.Bind(*this);
            for (auto &object : band.Objects) {
                try {
                    object.Content.Bind(*this);
                    for (auto &highlight : object.Highlights) {
                        highlight.Condition.Bind(*this);
                    }
                } catch (const Exception &e) {
                    FailIn(ABand, object.Name, e.Message());
                }
            }
        } catch (const Exception &e) {
            // An object-level failure already carries the band prefix, so it is rethrown unchanged
            // rather than prefixed twice.
            if (e.Message().startsWith(QLatin1String("Band \""))) {
                throw;
            }
            FailIn(ABand, QString(), e.Message());
        }
        // Styles: the base look and one per highlight, in that order.
        for (const auto &object : ABand.Objects) {
            QList<int> styles;
            styles.append(AddStyle(object.Style));
            for (const auto &highlight : object.Highlights) {
                styles.append(AddStyle(highlight.Style));
            }
            // Keyed by the object's address, so the document's objects must stay where they are
            // from binding until the last Place.
            FObjectStyles.insert(&object, styles);
        }
    }

    int AddStyle(const TReportTextStyle &AStyle)
    {
        TPreparedStyle style;
        style.Font = MakeFont(AStyle);
        style.Color = AStyle.Color;
        style.Fill = AStyle.Fill;
        // Alignment and word wrap are merged into one QPainter::drawText flag set.
        style.Flags = AStyle.HAlign | AStyle.VAlign | (AStyle.WordWrap ? Qt::TextWordWrap : 0);
        style.Frame = AStyle.Frame;
        style.FrameWidth = AStyle.FrameWidth;
        style.FrameColor = AStyle.FrameColor;
        FPrepared->Styles.push_back(style);
        return static_cast<int>(FPrepared->Styles.size()) - 1;
    }

    // Group headers wait in pendingHeaders until a master data band claims them; group footers
    // attach to the last section and may not outnumber its headers. The bands GH1, GH2, MD, GF, GF
    // give one section with headers [GH1, GH2] and footers [inner, outer]; a third GF fails. Any
    // other band between a header and its master fails too.
    void BindAll()
    {
        FSections.clear();
        FAggregates.clear();
        for (const TReportPage &page : FDocument.Pages) {
            std::vector<TSection> sections;
            std::vector<const TReportBand *> pendingHeaders;
            for (const TReportBand &band : page.Bands) {
                switch (band.BandType) {
                case TReportBandType::GroupHeader: pendingHeaders.push_back(&band); break;
                case TReportBandType::MasterData: {
                    TSection section;
                    section.Master = &band;
                    section.SourceIndex = SourceIndex(band.DataSet);
                    if (section.SourceIndex < 0) {
                        FailIn(band, QString(), QStringLiteral("unknown data source \"%1\"").arg(band.DataSet));
                    }
                    section.Headers = pendingHeaders;
                    pendingHeaders.clear();
                    sections.push_back(section);
                    break;
                }
                case TReportBandType::GroupFooter:
                    if (sections.empty() || sections.back().Footers.size() >= sections.back().Headers.size()) {
                        FailIn(band, QString(), QStringLiteral("a group footer needs a group header before its "
                                                              "master data band"));
                    }
                    sections.back().Footers.push_back(&band);
                    break;
                default:
                    if (!pendingHeaders.empty()) {
                        FailIn(*pendingHeaders.front(), QString(),
                               QStringLiteral("a group header must be followed by a master data band"));
                    }
                    break;
                }
            }
            if (!pendingHeaders.empty()) {
                FailIn(*pendingHeaders.front(), QString(),
                       QStringLiteral("a group header must be followed by a master data band"));
            }
            // Section indexes run across all pages, so RunPass can take FSections in order with
            // one counter.
            const int base = static_cast<int>(FSections.size());
            for (size_t s = 0; s < sections.size(); ++s) {
                const TSection &section = sections[s];
                const int index = base + static_cast<int>(s);
                const int groups = static_cast<int>(section.Headers.size());
                for (int level = 0; level < groups; ++level) {
                    BindBand(*section.Headers[level], index, level);
                }
                BindBand(*section.Master, index, 0);
                for (size_t f = 0; f < section.Footers.size(); ++f) {
                    // Footer f pairs with level groups-1-f: with 2 groups, the first footer is
                    // level 1 and the second is level 0.
                    BindBand(*section.Footers[f], index, groups - 1 - static_cast<int>(f));
                }
            }
            for (const TReportBand &band : page.Bands) {
                if (band.BandType != TReportBandType::GroupHeader && band.BandType != TReportBandType::MasterData &&
                    band.BandType != TReportBandType::GroupFooter) {
                    // Bands outside sections bind with section -1, so their aggregates are page-
                    // or report-wide.
                    BindBand(band, -1, 0);
                }
            }
            FSections.insert(FSections.end(), sections.begin(), sections.end());
        }
    }

    bool UsesTotalPages() const
    {
        for (const TReportPage &page : FDocument.Pages) {
            for (const TReportBand &band : page.Bands) {
                for (const TReportObject &object : band.Objects) {
                    if (object.Content.UsesTotalPages()) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

    // --- layout ----------------------------------------------------------------------------------------

    const TReportBand *FindBand(const TReportPage &APage, TReportBandType AType) const
    {
        for (const TReportBand &band : APage.Bands) {
            if (band.BandType == AType) {
                return &band;
            }
        }
        return nullptr;
    }

    void RunPass()
    {
        // Aggregates and sources start over, so the second pass begins exactly as the first did.
        for (TAggregateSlot &slot : FAggregates) {
            slot.Reset();
        }
        for (TReportDataSource *source : FSources) {
            source->First();
        }
        int sectionIndex = 0;
        for (const TReportPage &page : FDocument.Pages) {
            FPage = &page;
            FPageHeader = FindBand(page, TReportBandType::PageHeader);
            FPageFooter = FindBand(page, TReportBandType::PageFooter);
            // The report title comes first on its page, above the page header.
            StartPage(FindBand(page, TReportBandType::ReportTitle));
            for (const TReportBand &band : page.Bands) {
                // Only summaries and sections are placed in document order. Titles, page headers
                // and page footers are placed by StartPage and EndPage. The section counter relies
                // on master data bands appearing in the same order BindAll saw them.
                switch (band.BandType) {
                case TReportBandType::Summary:
                    EnsureSpace(band.Height);
                    Place(band);
                    break;
                case TReportBandType::MasterData: RunSection(FSections.at(sectionIndex++)); break;
                default: break;
                }
            }
            EndPage();
        }
    }

    void StartPage(const TReportBand *ATitle = nullptr)
    {
        TPreparedPage page;
        page.Size = FPage->Size;
        page.Landscape = FPage->Landscape;
        // The page is pushed before any band is placed, because Place writes into the last page.
        FPrepared->Pages.push_back(std::move(page));
        for (TAggregateSlot &slot : FAggregates) {
            if (slot.Scope == TAggregateScope::Page) {
                slot.Reset();
            }
        }
        FY = FPage->Margins.top();
        // Body bands must end above the page footer, so its height is kept free. A title is only
        // passed in for the first page of a page definition; NewPage calls this with none.
        FBottom = FPage->Size.height() - FPage->Margins.bottom() - (FPageFooter ? FPageFooter->Height : 0);
        if (ATitle) {
            Place(*ATitle);
        }
        if (FPageHeader) {
            Place(*FPageHeader);
        }
        // Where body content begins; EnsureSpace and StartNewPage use it to tell an empty page.
        FContentTop = FY;
    }

    void EndPage()
    {
        if (FPageFooter) {
            // The footer is pinned to the bottom margin wherever the body ended.
            FY = FPage->Size.height() - FPage->Margins.bottom() - FPageFooter->Height;
            Place(*FPageFooter);
        }
    }

    void NewPage()
    {
        EndPage();
        StartPage();
    }

    // Starts a new page when the band does not fit; a band taller than the page is placed anyway.
    void EnsureSpace(qreal AHeight)
    {
        // With FBottom 270, FY 260 and a 15 mm band, 275 > 270 breaks the page. On a page with no
        // body content yet, no break happens, which prevents endless new pages.
        if (FY + AHeight > FBottom + Epsilon && FY > FContentTop + Epsilon) {
            NewPage();
        }
    }

    // Copies the source's current record into the buffer, one value per field.
    void ReadRow(const TSection &ASection, VariantList &ARow) const
    {
        const TReportDataSource *source = FSources.at(ASection.SourceIndex);
        const int n = static_cast<int>(ARow.size());
        for (int i = 0; i < n; ++i) {
            ARow[i] = source->Value(i);
        }
    }

    // Adds the current row to the slots of this section, whatever their scope, and to page-level
    // slots that refer to this section's source or to no source.
    void Accumulate(int ASection)
    {
        const int sourceIndex = FSections.at(ASection).SourceIndex;
        for (TAggregateSlot &slot : FAggregates) {
            const bool applies =
                slot.Section == ASection ||
                (slot.Section < 0 && (slot.Sources.empty() ||
                                      std::find(slot.Sources.begin(), slot.Sources.end(), sourceIndex) != slot.Sources.end()));
            if (!applies) {
                continue;
            }
            if (slot.Node->Aggregate == TReportAggregateKind::Count) {
                ++slot.Count;
                continue;
            }
            // Evaluated while FRow points at the current row, so field references read the row
            // being placed.
            const Variant value = TReportExpression::EvaluateNode(*slot.Node->Args.front(), *this);
            if (value.IsEmptyOrNull()) {
                continue;
            }
            ++slot.Count;
            switch (slot.Node->Aggregate) {
            case TReportAggregateKind::Sum:
            case TReportAggregateKind::Avg: slot.Sum += value.ToDecimal(); break;
            case TReportAggregateKind::Min:
                if (slot.Extreme.IsNull() || value.Compare(slot.Extreme) < 0) {
                    slot.Extreme = value;
                }
                break;
            case TReportAggregateKind::Max:
                if (slot.Extreme.IsNull() || value.Compare(slot.Extreme) > 0) {
                    slot.Extreme = value;
                }
                break;
            case TReportAggregateKind::Count: break;
            }
        }
    }

    // Only this section's group slots at AFromLevel or deeper: a change at level 0 also resets
    // level 1.
    void ResetGroups(int ASection, int AFromLevel)
    {
        for (TAggregateSlot &slot : FAggregates) {
            if (slot.Section == ASection && slot.Scope == TAggregateScope::Group && slot.GroupLevel >= AFromLevel) {
                slot.Reset();
            }
        }
    }

    // Places one section. An empty source places nothing, not even headers or footers. Each row,
    // the group header conditions are evaluated, and changed becomes the outermost level whose
    // value moved, or groups when none moved. Footers from the innermost level out to changed are
    // placed with the previous row, then headers from changed inwards. With two levels and rows
    // (A,x), (A,y), (B,y): row 2 changes level 1, placing footer 1 and header 1. Row 3 changes
    // level 0, placing footers 1 and 0, then headers 0 and 1.
    void RunSection(const TSection &ASection)
    {
        TReportDataSource *source = FSources.at(ASection.SourceIndex);
        // ASection must be an element of FSections for this index to be right; RunPass passes one.
        const int sectionIndex = static_cast<int>(&ASection - FSections.data());
        const int groups = static_cast<int>(ASection.Headers.size());
        source->First();
        if (source->Eof()) {
            return;
        }
        const qsizetype fieldCount = source->FieldNames().size();
        VariantList current(fieldCount);
        VariantList previous(fieldCount);
        std::vector<Variant> groupValues(groups);
        FRowSource = ASection.SourceIndex;
        FLine = 0;
        ReadRow(ASection, current);
        bool first = true;
        while (true) {
            FRow = &current;
            // On the first row every header is placed because changed starts at 0.
            int changed = first ? 0 : groups;
            for (int level = 0; level < groups; ++level) {
                const Variant value = Evaluate(*ASection.Headers[level], ASection.Headers[level]->Condition);
                // A change of type alone also counts as a new group.
                if (changed == groups && (value != groupValues[level] || value.Type() != groupValues[level].Type())) {
                    changed = level;
                }
                groupValues[level] = value;
            }
            if (!first && changed < groups) {
                FRow = &previous;
                for (int level = groups - 1; level >= changed; --level) {
                    PlaceFooter(ASection, level);
                }
                FRow = &current;
            }
            for (int level = changed; level < groups; ++level) {
                const TReportBand &header = *ASection.Headers[level];
                // A header asking for a new page breaks only after the first row, and only when
                // the page already has body content.
                if (header.StartNewPage && !first && FY > FContentTop + Epsilon) {
                    NewPage();
                }
                ResetGroups(sectionIndex, level);
                EnsureSpace(header.Height);
                Place(header);
            }
            // Line is the 1-based row number within this section, restarting at each section.
            ++FLine;
            EnsureSpace(ASection.Master->Height);
            // Accumulating before placing means the master band's aggregates already include its
            // own row.
            Accumulate(sectionIndex);
            Place(*ASection.Master);
            // After the swap, previous holds the row just placed and the old buffer is reused for
            // the next row.
            std::swap(previous, current);
            source->Next();
            if (source->Eof()) {
                break;
            }
            ReadRow(ASection, current);
            first = false;
        }
        // At the end every footer closes with the last row, and the source is rewound for later
        // sections that read it.
        FRow = &previous;
        for (int level = groups - 1; level >= 0; --level) {
            PlaceFooter(ASection, level);
        }
        FRow = nullptr;
        FRowSource = -1;
        source->First();
    }

    void PlaceFooter(const TSection &ASection, int ALevel)
    {
        // Footers pair with headers from the innermost outwards.
        const size_t index = static_cast<size_t>(static_cast<int>(ASection.Headers.size()) - 1 - ALevel);
        if (index < ASection.Footers.size()) {
            EnsureSpace(ASection.Footers[index]->Height);
            Place(*ASection.Footers[index]);
        }
    }

    Variant Evaluate(const TReportBand &ABand, const TReportExpression &AExpression) const
    {
        try {
            return AExpression.Evaluate(*this);
        } catch (const Exception &e) {
            // Prefixes the error with the band's name; FailIn never returns.
            FailIn(ABand, QString(), e.Message());
        }
    }

    // Literal segments are copied as they are. Expression values use DisplayFormat for numbers,
    // DateFormat for date-times, and their plain string form otherwise.
    QString TextOf(const TReportObject &AObject) const
    {
        QString text;
        for (const auto &segment : AObject.Content.Segments()) {
            if (segment.Expression.IsEmpty()) {
                text += segment.Literal;
                continue;
            }
            const Variant value = segment.Expression.Evaluate(*this);
            const VarType type = value.Type();
            if (!AObject.DisplayFormat.isEmpty() &&
                (type == VarType::Integer || type == VarType::Float || type == VarType::Currency)) {
                text += FormatFloat(AObject.DisplayFormat, value.ToDecimal());
            } else if (!AObject.DateFormat.isEmpty() && type == VarType::DateTime) {
                text += DateTimeUtil::FormatDateTime(AObject.DateFormat, value.ToDateTime());
            } else {
                text += value.ToString();
            }
        }
        return text;
    }

    void Place(const TReportBand &ABand)
    {
        TPreparedPage &page = FPrepared->Pages.back();
        const QPointF origin(FPage->Margins.left(), FY);
        for (const TReportObject &object : ABand.Objects) {
            TPreparedItem item;
            // Object rectangles are relative to the band, so they are moved to the left margin and
            // the current height FY.
            item.Rect = object.Rect.translated(origin);
            const QList<int> &styles = FObjectStyles[&object];
            item.Style = styles.front();
            if (object.ObjectKind == TReportObject::Kind::Line) {
                item.IsLine = true;
                page.Items.push_back(std::move(item));
                continue;
            }
            try {
                item.Text = TextOf(object);
                for (size_t h = 0; h < object.Highlights.size(); ++h) {
                    // The first highlight whose condition is true picks the style; later
                    // highlights are not evaluated.
                    if (object.Highlights[h].Condition.Evaluate(*this).ToBool()) {
                        item.Style = styles.at(static_cast<qsizetype>(h) + 1);
                        break;
                    }
                }
            } catch (const Exception &e) {
                FailIn(ABand, object.Name, e.Message());
            }
            page.Items.push_back(std::move(item));
        }
        // FY advances by the band's declared height, whatever its objects cover.
        FY += ABand.Height;
    }

    TReportDocument &FDocument;
    const QList<TReportDataSource *> &FSources;
    const TReportScriptLibrary &FLibrary;
    // Points into the report that Build returns and owns.
    TPreparedReport *FPrepared = nullptr;
    TDateTime FStart = 0;

    std::vector<TSection> FSections;
    std::vector<TAggregateSlot> FAggregates;
    QHash<const TReportObject *, QList<int>> FObjectStyles;
    const TReportBand *FBindBand = nullptr;
    int FBindSection = -1;
    int FBindGroupLevel = 0;

    const TReportPage *FPage = nullptr;
    const TReportBand *FPageHeader = nullptr;
    const TReportBand *FPageFooter = nullptr;
    qreal FY = 0;
    qreal FBottom = 0;
    qreal FContentTop = 0;
    int FTotalPages = 0;
    qint64 FLine = 0;
    int FRowSource = -1;
    // Null outside a section, so FieldValue then reads the sources directly.
    const VariantList *FRow = nullptr;
};

} // namespace

TReport::TReport() = default;
TReport::~TReport() = default;

void TReport::LoadFromXml(const QByteArray &AXml)
{
    // Cleared first, so a document that fails to parse leaves neither a document nor a prepared
    // report behind.
    Clear();
    FDocument = TReportDocument::FromXml(AXml);
}

void TReport::LoadFromStream(QIODevice &AStream)
{
    LoadFromXml(AStream.readAll());
}

QString TReport::Name() const
{
    return FDocument ? FDocument->Name : QString();
}

void TReport::AddDataSource(TReportDataSource *ASource)
{
    // Null and repeated sources are ignored. Order matters because a later source with the same
    // name wins.
    if (ASource && !FDataSources.contains(ASource)) {
        FDataSources.append(ASource);
    }
}

void TReport::RemoveDataSource(TReportDataSource *ASource)
{
    FDataSources.removeAll(ASource);
}

void TReport::ClearDataSources()
{
    FDataSources.clear();
}

void TReport::SetLibrary(const TReportScriptLibrary *ALibrary)
{
    FLibrary = ALibrary;
}

void TReport::Prepare()
{
    if (!FDocument) {
        throw Exception(QStringLiteral("No report document is loaded"));
    }
    // The old result is dropped first, so a failed build leaves nothing prepared. Without its own
    // library the report uses the global one.
    FPrepared.reset();
    const TReportScriptLibrary &library = FLibrary ? *FLibrary : TReportScriptLibrary::Global();
    FPrepared = TReportBuilder(*FDocument, FDataSources, library).Build();
}

const TPreparedReport &TReport::Prepared() const
{
    if (!FPrepared) {
        throw Exception(QStringLiteral("The report has not been prepared"));
    }
    return *FPrepared;
}

void TReport::RenderPage(QPainter &APainter, int AIndex, qreal ADpiX, qreal ADpiY) const
{
    const TPreparedReport &prepared = Prepared();
    const TPreparedPage &page = prepared.Pages.at(static_cast<size_t>(AIndex));
    // At 600 dpi, sx is about 23.62 dots per mm, so a 10 mm box is about 236 dots wide.
    const qreal sx = ADpiX / MmPerInch;
    const qreal sy = ADpiY / MmPerInch;
    const auto toDevice = [sx, sy](const QRectF &ARect) {
        return QRectF(ARect.x() * sx, ARect.y() * sy, ARect.width() * sx, ARect.height() * sy);
    };
    // The font changes only when the style changes between text items.
    int currentFontStyle = -1;
    for (const TPreparedItem &item : page.Items) {
        const TPreparedStyle &style = prepared.Styles.at(static_cast<size_t>(item.Style));
        const QRectF r = toDevice(item.Rect);
        if (item.IsLine) {
            // A line runs from its rectangle's top-left to bottom-right corner, so a horizontal
            // line has zero height. Pens are at least 1 device unit wide.
            APainter.setPen(QPen(style.Color, std::max(1.0, style.FrameWidth * sx)));
            APainter.drawLine(r.topLeft(), r.bottomRight());
            continue;
        }
        // Fill is drawn first, then text, then the frame on top.
        if (style.Fill.isValid()) {
            APainter.fillRect(r, style.Fill);
        }
        if (!item.Text.isEmpty()) {
            if (currentFontStyle != item.Style) {
                APainter.setFont(style.Font);
                currentFontStyle = item.Style;
            }
            APainter.setPen(style.Color);
            APainter.drawText(r.adjusted(TextPaddingX * sx, TextPaddingY * sy, -TextPaddingX * sx, -TextPaddingY * sy),
                              style.Flags, item.Text);
        }
        if (style.Frame) {
            APainter.setPen(QPen(style.FrameColor, std::max(1.0, style.FrameWidth * sx)));
            // Frame bits: 1 left, 2 top, 4 right, 8 bottom.
            if (style.Frame & 1) {
                APainter.drawLine(r.topLeft(), r.bottomLeft());
            }
            if (style.Frame & 2) {
                APainter.drawLine(r.topLeft(), r.topRight());
            }
            if (style.Frame & 4) {
                APainter.drawLine(r.topRight(), r.bottomRight());
            }
            if (style.Frame & 8) {
                APainter.drawLine(r.bottomLeft(), r.bottomRight());
            }
        }
    }
}

QImage TReport::RenderPageToImage(int AIndex, int ADpi) const
{
    const TPreparedPage &page = Prepared().Pages.at(static_cast<size_t>(AIndex));
    // A 210 mm wide page at 96 dpi is 210 / 25.4 × 96 ≈ 793.7, rounded to 794 pixels.
    const QSize size(qRound(page.Size.width() / MmPerInch * ADpi), qRound(page.Size.height() / MmPerInch * ADpi));
    QImage image(size, QImage::Format_RGB32);
    // The image's resolution is set so fonts given in points scale with ADpi: 96 dpi gives 3780
    // dots per metre.
    const int dotsPerMeter = qRound(ADpi / 0.0254);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    RenderPage(painter, AIndex, ADpi, ADpi);
    return image;
}

void TReport::ExportToPdf(QIODevice &ADevice) const
{
    const TPreparedReport &prepared = Prepared();
    // A device the caller already opened is used as it is.
    if (!ADevice.isOpen() && !ADevice.open(QIODevice::WriteOnly)) {
        throw Exception(QStringLiteral("Cannot open the PDF output: %1").arg(ADevice.errorString()));
    }
    if (!ADevice.isWritable()) {
        throw Exception(QStringLiteral("The PDF output is not writable"));
    }
    QPdfWriter writer(&ADevice);
    writer.setCreator(QStringLiteral("Kolm Inventory"));
    writer.setTitle(Name());
    // Drawing uses writer.resolution(), so coordinates follow whatever resolution the writer
    // reports after this.
    writer.setResolution(600);
    if (!prepared.Pages.empty()) {
        writer.setPageLayout(LayoutOf(prepared.Pages.front()));
    }
    QPainter painter;
    if (!painter.begin(&writer)) {
        throw Exception(QStringLiteral("Cannot write the PDF"));
    }
    const qreal dpi = writer.resolution();
    for (size_t i = 0; i < prepared.Pages.size(); ++i) {
        if (i > 0) {
            // The layout applies to the page that newPage starts, so pages keep their own size and
            // orientation.
            writer.setPageLayout(LayoutOf(prepared.Pages[i]));
            writer.newPage();
        }
        RenderPage(painter, static_cast<int>(i), dpi, dpi);
    }
    painter.end();
}

void TReport::ExportToPdf(const QString &AFileName) const
{
    QFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw Exception(QStringLiteral("Cannot write \"%1\": %2").arg(AFileName, file.errorString()));
    }
    ExportToPdf(static_cast<QIODevice &>(file));
    // The file is closed before checking for errors, so write errors that appear only when
    // flushing are reported too.
    file.close();
    if (file.error() != QFileDevice::NoError) {
        throw Exception(QStringLiteral("Cannot write \"%1\": %2").arg(AFileName, file.errorString()));
    }
}

void TReport::Print(QPrinter &APrinter) const
{
    const TPreparedReport &prepared = Prepared();
    // Drawing starts at the paper's corner, because the items already include the page margins.
    APrinter.setFullPage(true);
    if (!prepared.Pages.empty()) {
        APrinter.setPageLayout(LayoutOf(prepared.Pages.front()));
    }
    QPainter painter;
    if (!painter.begin(&APrinter)) {
        throw Exception(QStringLiteral("Cannot print the report"));
    }
    // fromPage and toPage are 1-based, and 0 means no range. A range of 2 to 5 on 3 pages prints
    // indexes 1 to 2.
    const int first = APrinter.fromPage() > 0 ? APrinter.fromPage() - 1 : 0;
    const int last = APrinter.toPage() > 0 ? std::min(APrinter.toPage(), PageCount()) - 1 : PageCount() - 1;
    for (int i = first; i <= last; ++i) {
        if (i > first) {
            APrinter.newPage();
        }
        RenderPage(painter, i, APrinter.resolution(), APrinter.resolution());
    }
    painter.end();
}

void TReport::ShowPreview(QWidget *AParent)
{
    Prepared(); // raises when nothing is prepared
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog dialog(&printer, AParent);
    dialog.setObjectName(QStringLiteral("reportPreview"));
    dialog.setWindowTitle(Name().isEmpty() ? QStringLiteral("Vista previa") : Name());
    dialog.resize(1000, 800);
    // The preview draws through Print with its own printer, so it shows what printing would.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [this](QPrinter *APrinter) { Print(*APrinter); });
    // The export action is added to the dialog's own toolbar; without one the preview has no
    // export.
    if (auto *toolbar = dialog.findChild<QToolBar *>()) {
        auto *exportAction = new QAction(QStringLiteral("Exportar a PDF"), &dialog);
        exportAction->setObjectName(QStringLiteral("actionExportPdf"));
        exportAction->setToolTip(QStringLiteral("Exportar a PDF"));
        toolbar->addSeparator();
        toolbar->addAction(exportAction);
        QObject::connect(exportAction, &QAction::triggered, &dialog, [this, &dialog]() {
            const QString suggested = (Name().isEmpty() ? QStringLiteral("reporte") : Name()) + QStringLiteral(".pdf");
            // A file name provider, when set, replaces the save dialog. An empty name cancels. The
            // save dialog does not ask before replacing a file.
            const QString fileName =
                FPdfFileNameProvider
                    ? FPdfFileNameProvider(&dialog, suggested)
                    : QFileDialog::getSaveFileName(&dialog, QStringLiteral("Exportar a PDF"), suggested,
                                                   QStringLiteral("Documentos PDF (*.pdf)"), nullptr,
                                                   QFileDialog::DontConfirmOverwrite);
            if (fileName.isEmpty()) {
                return;
            }
            try {
                ExportToPdf(fileName);
            } catch (const Exception &e) {
                // Export errors are shown in a message box instead of leaving the slot.
                QMessageBox::critical(&dialog, QStringLiteral("Error"), e.Message());
            }
        });
    }
    // The preview opens at 100 %, not fitted to the window.
    if (auto *view = dialog.findChild<QPrintPreviewWidget *>()) {
        view->setZoomMode(QPrintPreviewWidget::CustomZoom);
        view->setZoomFactor(1.0);
    }
    dialog.exec();
}

void TReport::ClearPrepared()
{
    FPrepared.reset();
}

void TReport::Clear()
{
    FPrepared.reset();
    FDocument.reset();
}
