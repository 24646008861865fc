/*
 * Shared statement binding, plus a per-connection cache of prepared statements keyed by their
 * exact SQL text, on top of the backend-specific connection classes.
 */
#include "Database.h"

TSqlStatement &TSqlStatement::Bind(const VariantList &AValues) {
    // Resetting first drops a previous run's row and bindings; positions are 1-based, so value i
    // goes to parameter i+1.
    Reset();
    for (int i = 0; i < AValues.size(); ++i) {
        BindValue(i + 1, AValues.at(i));
    }
    return *this;
}

TDatabase::TDatabase() = default;
TDatabase::~TDatabase() = default;

int TDatabase::Exec(const QString &ASql, const VariantList &AValues) {
    TSqlStatement &statement = Cached(ASql);
    try {
        return statement.Run(AValues);
    } catch (...) {
        statement.Reset();
        throw;
    }
}

Variant TDatabase::Scalar(const QString &ASql, const VariantList &AValues) {
    TSqlStatement &statement = Cached(ASql);
    Variant value;
    try {
        statement.Bind(AValues);
        value = statement.Step() ? statement.Value(0) : Variant::Null();
    } catch (...) {
        statement.Reset();
        throw;
    }
    // A cached statement left on a row would keep its read snapshot open.
    statement.Reset();
    return value;
}

TSqlStatement &TDatabase::Cached(const QString &ASql) {
    auto it = FCache.find(ASql);
    if (it == FCache.end()) {
        it = FCache.insert(ASql, std::shared_ptr<TSqlStatement>(Prepare(ASql)));
    }
    (*it)->Reset();
    return **it;
}
