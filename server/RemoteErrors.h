#pragma once

#include "Exception.h"

/// A frame or message that does not follow the wire protocol: bad length, oversized, not decodable,
/// unknown message, wrong parameter kind or an unsupported protocol version.
class EWireProtocolError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EWireProtocolError"); }
};

/// The transport failed: the server could not be reached within the connect time-out, the connection
/// was lost, or a request did not answer within the communication time-out.
class EConnectionError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EConnectionError"); }
};

/// No answer (or no room to send) within the time-out.
class EConnectionTimeout : public EConnectionError {
public:
    using EConnectionError::EConnectionError;
    QString ClassName() const override { return QStringLiteral("EConnectionTimeout"); }
};

/// A server method raised an exception. The message is the server's text, unchanged, so that a
/// "#EBusinessRuleException{…}" text reaches the error display byte for byte.
class ERemoteMethodError : public Exception {
public:
    ERemoteMethodError(QString AMessage, QString AServerClassName)
        : Exception(std::move(AMessage)), FServerClassName(std::move(AServerClassName)) {}
    QString ClassName() const override { return QStringLiteral("ERemoteMethodError"); }
    /// The class name of the exception on the server ("EBusinessRuleException", "Exception" …).
    const QString &ServerClassName() const { return FServerClassName; }

private:
    QString FServerClassName;
};

/// A proxy was created without a command channel, that is on a connection that is not open.
class EProxyConnectionError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EProxyConnectionError"); }
};
