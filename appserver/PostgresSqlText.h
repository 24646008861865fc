#pragma once

#include <QString>

/// The server's statements, written for SQLite, as PostgreSQL runs them.
namespace PostgresSqlText {

/// Turns `?` parameters into `$1`, `$2` … in order, and [bracketed] or "quoted" names into quoted lower-case
/// names (the store's tables and columns are created in lower case, so unquoted names, which PostgreSQL
/// folds to lower case, and bracketed ones, which may be reserved words such as [User], meet the same
/// tables). Texts in single quotes and comments are copied as they are. `AParameterCount`, when given,
/// receives the number of parameters.
QString Translate(const QString &ASql, int *AParameterCount = nullptr);

/// A name as PostgreSQL's statements write it: lower case, in double quotes.
QString QuotedName(const QString &AName);

} // namespace PostgresSqlText
