#pragma once

#include "Variant.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TReportScriptLibrary;

/// Called with the function's name (as registered) and its arguments in declaration order; returns the
/// function's value, or an Empty variant for a name the handler does not know.
using TReportCallHandler = std::function<Variant(const QString &AName, const VariantList &AArgs)>;

/// One function that report expressions can call.
struct TReportFunction {
    QString Name;
    /// Pascal-style declaration, for example "function LPad(const text: String; const len: Integer): String".
    QString Declaration;
    QString Category;
    QString Description;
    /// Number of parameters the declaration names; calls with another count are refused when bound.
    int ParamCount = 0;
    TReportCallHandler Handler;
};

/// Base of extension modules: a module's constructor adds its functions to the library it receives.
class TReportScriptModule {
public:
    explicit TReportScriptModule(TReportScriptLibrary &ALibrary) : FLibrary(ALibrary) {}
    virtual ~TReportScriptModule() = default;
    TReportScriptModule(const TReportScriptModule &) = delete;
    TReportScriptModule &operator=(const TReportScriptModule &) = delete;

protected:
    TReportScriptLibrary &Library() const { return FLibrary; }

private:
    TReportScriptLibrary &FLibrary;
};

/// The functions that report expressions call: name, declaration, category and description of each.
///
/// The engine's own functions (text, formatting, logic) are present in every library. Programs add their
/// functions through extension modules registered with `AddModule`: the shared library `Global()` creates
/// one instance of every registered module, at once when it already exists, otherwise when it is first used.
class TReportScriptLibrary {
public:
    using TModuleFactory = std::function<std::unique_ptr<TReportScriptModule>(TReportScriptLibrary &)>;

    /// A library holding the engine's own functions only.
    TReportScriptLibrary();
    ~TReportScriptLibrary();
    TReportScriptLibrary(const TReportScriptLibrary &) = delete;
    TReportScriptLibrary &operator=(const TReportScriptLibrary &) = delete;

    /// The shared library used by every report, with every registered module.
    static TReportScriptLibrary &Global();
    /// Adds a module class to the list of extension modules.
    static void AddModule(const TModuleFactory &AFactory);
    template <typename T>
    static void AddModule()
    {
        AddModule([](TReportScriptLibrary &ALib) { return std::make_unique<T>(ALib); });
    }

    /// Registers a function. Its name and parameter count are read from `ADeclaration`
    /// ("function Name(const a, b: T; const c: U): R" or "function Name: R"); a declaration that
    /// cannot be read raises `Exception`. A later registration of the same name replaces the earlier one.
    void AddMethod(const QString &ADeclaration, const TReportCallHandler &AHandler, const QString &ACategory,
                   const QString &ADescription);

    /// The function named `AName` (compared without regard to case), or nullptr.
    const TReportFunction *Find(const QString &AName) const;
    /// Every function, in the order of registration.
    const std::vector<TReportFunction> &Functions() const { return FFunctions; }
    /// The functions of one category, in the order of registration.
    QList<const TReportFunction *> FunctionsOfCategory(const QString &ACategory) const;

    /// Reads name and parameter count from a declaration; false when it is not one.
    static bool ParseDeclaration(const QString &ADeclaration, QString &AName, int &AParamCount);

private:
    void AddBuiltIns();

    std::vector<TReportFunction> FFunctions;
    std::vector<std::unique_ptr<TReportScriptModule>> FModules;
    friend class TReportScriptModuleRegistry;
};
