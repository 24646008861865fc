/*
 * Keeps the table of functions that report expressions call. Each library starts with the built-in
 * text, formatting, logical and math functions, and AddMethod adds or replaces entries read from
 * Pascal-style declarations. A process-wide registry holds the module factories and the shared
 * library behind one mutex: Global creates the library on first use and runs every factory
 * recorded so far, while AddModule records a factory and runs it at once if the library exists.
 * Modules stay alive in the library's FModules.
 */
#include "ReportScriptLibrary.h"

#include "Exception.h"
#include "FormatFloat.h"

#include <QMutex>
#include <QRegularExpression>
#include <cmath>

// The list of extension modules and the shared library live here so that modules registered before and
// after the first use of the library are treated alike.
class TReportScriptModuleRegistry {
public:
    // A function-local static is built on the first call, so a module registered from a static
    // initialiser in another translation unit finds the registry ready, whatever the order of
    // initialisation.
    static TReportScriptModuleRegistry &Instance()
    {
        static TReportScriptModuleRegistry registry;
        return registry;
    }

    QMutex Mutex;
    std::vector<TReportScriptLibrary::TModuleFactory> Factories;
    std::unique_ptr<TReportScriptLibrary> Global;
};

// Built-ins come first, so a module that declares the same name replaces the built-in in place
// instead of adding a second entry.
TReportScriptLibrary::TReportScriptLibrary()
{
    AddBuiltIns();
}

TReportScriptLibrary::~TReportScriptLibrary() = default;

TReportScriptLibrary &TReportScriptLibrary::Global()
{
    auto &registry = TReportScriptModuleRegistry::Instance();
    QMutexLocker lock(&registry.Mutex);
    // Factories run in registration order, so a later module's function replaces an earlier
    // module's function of the same name.
    if (!registry.Global) {
        registry.Global = std::make_unique<TReportScriptLibrary>();
        for (const auto &factory : registry.Factories) {
            registry.Global->FModules.push_back(factory(*registry.Global));
        }
    }
    return *registry.Global;
}

void TReportScriptLibrary::AddModule(const TModuleFactory &AFactory)
{
    auto &registry = TReportScriptModuleRegistry::Instance();
    QMutexLocker lock(&registry.Mutex);
    registry.Factories.push_back(AFactory);
    // Before the shared library exists, only the factory is recorded; Global() runs it later along
    // with the others.
    if (registry.Global) {
        registry.Global->FModules.push_back(AFactory(*registry.Global));
    }
}

bool TReportScriptLibrary::ParseDeclaration(const QString &ADeclaration, QString &AName, int &AParamCount)
{
    // Group 1 is the identifier and group 2 is everything inside the outer parentheses. An
    // optional result type and trailing semicolon are accepted, so function and procedure forms
    // both match, in any letter case.
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*(?:function|procedure)\s+([A-Za-z_][A-Za-z0-9_]*)\s*(?:\((.*)\))?\s*(?::\s*[A-Za-z_][A-Za-z0-9_]*)?\s*;?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(ADeclaration);
    if (!m.hasMatch()) {
        return false;
    }
    AName = m.captured(1);
    AParamCount = 0;
    const QString params = m.captured(2).trimmed();
    // Both "function Name: R" and "function Name()" give zero parameters.
    if (params.isEmpty()) {
        return true;
    }
    // "const a, b: T; const c: U": groups split by ";", names within a group by ",".
    for (const QString &group : params.split(u';')) {
        // For "const S: String; const Index, Count: Integer", the text before each colon is "const
        // S" (one name) and "const Index, Count" (two names), which gives 3. Only commas are
        // counted. A group without a colon makes the whole declaration unreadable.
        const QString names = group.section(u':', 0, 0).trimmed();
        if (names.isEmpty() || !group.contains(u':')) {
            return false;
        }
        AParamCount += static_cast<int>(names.split(u',').size());
    }
    return true;
}

void TReportScriptLibrary::AddMethod(const QString &ADeclaration, const TReportCallHandler &AHandler,
                                     const QString &ACategory, const QString &ADescription)
{
    TReportFunction fn;
    if (!ParseDeclaration(ADeclaration, fn.Name, fn.ParamCount)) {
        throw Exception(QStringLiteral("Invalid function declaration: %1").arg(ADeclaration));
    }
    fn.Declaration = ADeclaration;
    fn.Category = ACategory;
    fn.Description = ADescription;
    fn.Handler = AHandler;
    // A replacement keeps the old entry's position, so Functions() keeps the order of first
    // registration.
    for (auto &existing : FFunctions) {
        if (existing.Name.compare(fn.Name, Qt::CaseInsensitive) == 0) {
            existing = fn;
            return;
        }
    }
    // Appending can reallocate FFunctions, so pointers from Find or FunctionsOfCategory stay valid
    // only until a new name is added.
    FFunctions.push_back(fn);
}

const TReportFunction *TReportScriptLibrary::Find(const QString &AName) const
{
    for (const auto &fn : FFunctions) {
        if (fn.Name.compare(AName, Qt::CaseInsensitive) == 0) {
            return &fn;
        }
    }
    return nullptr;
}

QList<const TReportFunction *> TReportScriptLibrary::FunctionsOfCategory(const QString &ACategory) const
{
    QList<const TReportFunction *> result;
    for (const auto &fn : FFunctions) {
        // Categories compare with case, unlike function names.
        if (fn.Category == ACategory) {
            result.append(&fn);
        }
    }
    return result;
}

void TReportScriptLibrary::AddBuiltIns()
{
    const QString text = QStringLiteral("Text");
    const QString format = QStringLiteral("Formatting");
    const QString logic = QStringLiteral("Logical");
    const QString math = QStringLiteral("Math");

    // Each handler ignores the name it receives and reads its arguments by position, in
    // declaration order.
    AddMethod(QStringLiteral("function UpperCase(const S: String): String"),
              [](const QString &, const VariantList &A) { return Variant(A.at(0).ToString().toUpper()); }, text,
              QStringLiteral("Converts a string to upper case."));
    AddMethod(QStringLiteral("function LowerCase(const S: String): String"),
              [](const QString &, const VariantList &A) { return Variant(A.at(0).ToString().toLower()); }, text,
              QStringLiteral("Converts a string to lower case."));
    AddMethod(QStringLiteral("function Trim(const S: String): String"),
              [](const QString &, const VariantList &A) { return Variant(A.at(0).ToString().trimmed()); },
              text, QStringLiteral("Removes leading and trailing blanks."));
    AddMethod(QStringLiteral("function Length(const S: String): Integer"),
              [](const QString &, const VariantList &A) {
                  // QString size counts UTF-16 code units, so a character outside the basic plane
                  // counts as 2.
                  return Variant(static_cast<qint64>(A.at(0).ToString().size()));
              },
              text, QStringLiteral("Returns the number of characters of a string."));
    AddMethod(QStringLiteral("function Copy(const S: String; const Index, Count: Integer): String"),
              [](const QString &, const VariantList &A) {
                  const QString s = A.at(0).ToString();
                  // Index is clamped to at least 1 and Count to at least 0. Copy('Report', 2, 3)
                  // gives mid(1, 3) = "epo", and Copy('Report', 0, 2) is read as index 1 and gives
                  // "Re".
                  const qint64 index = std::max<qint64>(A.at(1).ToInt64(), 1) - 1;
                  const qint64 count = std::max<qint64>(A.at(2).ToInt64(), 0);
                  return Variant(s.mid(index, count));
              },
              text, QStringLiteral("Returns Count characters of S starting at the 1-based position Index."));
    AddMethod(QStringLiteral("function Pos(const SubStr, S: String): Integer"),
              [](const QString &, const VariantList &A) {
                  // indexOf gives -1 when the substring is absent, so adding 1 yields 0 for "not
                  // found" and 1-based positions otherwise: Pos('po', 'Report') is 2 + 1 = 3.
                  return Variant(static_cast<qint64>(A.at(1).ToString().indexOf(A.at(0).ToString()) + 1));
              },
              text, QStringLiteral("Returns the 1-based position of SubStr in S, or 0."));

    AddMethod(QStringLiteral("function FormatFloat(const Fmt: String; const Value: Extended): String"),
              [](const QString &, const VariantList &A) {
                  return Variant(FormatFloat(A.at(0).ToString(), A.at(1).ToDecimal()));
              },
              format, QStringLiteral("Formats a number with a display picture such as \",0.00;-,0.00\"."));
    AddMethod(QStringLiteral("function FormatDateTime(const Fmt: String; const Value: TDateTime): String"),
              [](const QString &, const VariantList &A) {
                  return Variant(DateTimeUtil::FormatDateTime(A.at(0).ToString(), A.at(1).ToDateTime()));
              },
              format, QStringLiteral("Formats a date-time with a pattern such as \"dd/mm/yyyy hh:nn\"."));

    // Returns one of the argument variants unchanged, so the result keeps that argument's type.
    AddMethod(QStringLiteral("function IIF(const Condition: Boolean; const TrueValue, FalseValue: Variant): Variant"),
              [](const QString &, const VariantList &A) { return A.at(0).ToBool() ? A.at(1) : A.at(2); }, logic,
              QStringLiteral("Returns TrueValue when Condition holds, otherwise FalseValue."));

    AddMethod(QStringLiteral("function Abs(const Value: Extended): Extended"),
              [](const QString &, const VariantList &A) { return Variant(std::fabs(A.at(0).ToDecimal())); },
              math, QStringLiteral("Returns the absolute value of a number."));
    // Under the default rounding mode that nearbyint follows, Round(2.5) gives 2 and Round(3.5)
    // gives 4.
    AddMethod(QStringLiteral("function Round(const Value: Extended): Int64"),
              [](const QString &, const VariantList &A) {
                  // The platform rounds halves to the even neighbour.
                  return Variant(static_cast<qint64>(std::nearbyint(static_cast<double>(A.at(0).ToDecimal()))));
              },
              math, QStringLiteral("Rounds a number to the nearest integer, halves to the even neighbour."));
}
