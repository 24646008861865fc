#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

/// The general error type of the system: every failure is an exception carrying a text message.
/// Subclasses tell kinds apart (conversion, variant, business rule …); the message is what the user reads.
class Exception : public std::exception {
public:
    explicit Exception(QString AMessage) : FMessage(std::move(AMessage)), FUtf8(FMessage.toUtf8()) {}
    ~Exception() override = default;

    const QString &Message() const { return FMessage; }
    const char *what() const noexcept override { return FUtf8.constData(); }
    /// The class name used in log lines (for example "EConvertError").
    virtual QString ClassName() const { return QStringLiteral("Exception"); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

/// A text that is not a number, a date or an integer where one was required.
class EConvertError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EConvertError"); }
};

/// A variant value that cannot be converted to the type asked for
/// ("Could not convert variant of type (Null) into type (Double)").
class EVariantTypeCastError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EVariantTypeCastError"); }
};

/// A file that cannot be created, opened, read or written ("Cannot open file \"x\". Permission denied").
class EInOutError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EInOutError"); }
};
