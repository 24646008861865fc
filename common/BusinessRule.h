#pragma once

#include "Exception.h"
#include "Variant.h"

#include <QString>

/// Free payload text of a business-rule error. A type of its own so that constructors taking a code and a
/// data text are told apart from those taking a code and a message.
class TData {
public:
    TData() = default;
    explicit TData(QString AText) : FText(std::move(AText)) {}
    const QString &Text() const { return FText; }
    operator const QString &() const { return FText; }

private:
    QString FText;
};

/// A violation of a business rule. Its message is always the marker "#EBusinessRuleException" followed by
/// a JSON object {"Code":"<code>","Data":"<data>","Msg":"<message>"} with no blanks between its parts, so
/// that the receiver of the text (another process, the client behind the server) can recover the parts
/// with `ParseBusinessRuleError`. Example for code 999:
///     #EBusinessRuleException{"Code":"999","Data":"","Msg":"Esta operación requiere comunicación remota"}
///
/// Constructors taking a code read its template from `BusinessRuleMessages()` and raise `EListError`
/// ("Item not found") for a code the catalogue lacks; those taking `Values` fill the template with
/// `TUtil::FormatSQL`.
class EBusinessRuleException : public Exception {
public:
    explicit EBusinessRuleException(const QString &Msg);
    EBusinessRuleException(const QString &Msg, const VariantList &Values);
    explicit EBusinessRuleException(int Code);
    EBusinessRuleException(int Code, const TData &Data);
    EBusinessRuleException(int Code, const QString &Msg);
    EBusinessRuleException(int Code, const QString &Msg, const TData &Data);
    EBusinessRuleException(int Code, const VariantList &Values);
    EBusinessRuleException(int Code, const TData &Data, const VariantList &Values);
    EBusinessRuleException(int Code, const QString &Msg, const VariantList &Values);
    EBusinessRuleException(int Code, const QString &Msg, const TData &AData, const VariantList &Values);

    QString ClassName() const override { return QStringLiteral("EBusinessRuleException"); }
    int Code() const { return FCode; }
    const QString &Data() const { return FData; }
    /// The human-readable message (the "Msg" member of the payload).
    const QString &Msg() const { return FMsg; }

    /// The marker that starts every payload.
    static QString Marker() { return QStringLiteral("#EBusinessRuleException"); }
    /// The payload text for a code, data and message.
    static QString Payload(int ACode, const QString &AData, const QString &AMsg);

private:
    EBusinessRuleException(int ACode, QString AData, QString AMsg, int);
    int FCode = 0;
    QString FData;
    QString FMsg;
};

/// The parts of a business-rule payload: all empty when a text carries none.
struct TBusinessRuleException {
    QString Code;
    QString Msg;
    QString Data;
};

/// Finds "#EBusinessRuleException" anywhere in `AText` and reads the JSON object after it. Never raises:
/// a missing marker, text that is not a JSON object, or an empty object give three empty fields. Callers
/// treat an empty `Msg` as "not a business-rule error".
TBusinessRuleException ParseBusinessRuleError(const QString &AText);
