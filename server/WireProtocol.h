#pragma once

#include "Variant.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <variant>

class QAbstractSocket;

class QIODevice;

/// The declared kind of a method parameter or result. The kind travels with the value so that the
/// receiver can check it against the method's signature.
enum class TWireKind : int {
    OleVariant = 0, ///< any variant: data packets (byte arrays), `RID` (Null) …
    String = 1,     ///< a wide string
    Integer = 2,    ///< a 32-bit signed integer
    Boolean = 3,
    Double = 4,
    DateTime = 5, ///< days since 1899-12-30, the time of day as the fraction
};

/// A value with its declared kind.
struct TWireValue {
    TWireKind Kind = TWireKind::OleVariant;
    Variant Value;
};

/// Ordered name=value connection properties (the order is part of the contract).
using TWirePropertyList = QList<QPair<QString, QString>>;

/// First frame of a connection, client to server.
struct TWireHello {
    int Version = 0;
    TWirePropertyList Properties;
    /// The session token of an earlier login; empty: the connection starts unauthenticated.
    QString Session;
};

/// The server's answer to a hello. An empty `ErrorText` accepts the connection; otherwise the server
/// closes the connection after sending it.
struct TWireHelloReply {
    int Version = 0;
    QString ServerName;
    QString ErrorText;
    /// True when the hello's session token was valid: the connection acts as the session's user.
    bool Authenticated = false;
};

/// A login on an open connection (any time after the hello), client to server.
struct TWireLogin {
    QString Login;
    QString Password;
};

/// The server's verdict on a login. `UserID`, `Session` and `Expires` are set only when `Outcome` is
/// "ok"; the connection is then authenticated as that user.
struct TWireLoginReply {
    /// "ok", "unknown-user", "wrong-password" or "inactive".
    QString Outcome;
    int UserID = 0;
    /// The session token to present in the hello of later connections.
    QString Session;
    /// The session's expiry, ISO-8601 UTC ("2026-12-13T18:00:00Z").
    QString Expires;
};

/// One server-method call.
struct TWireRequest {
    quint32 ID = 0;
    QString Command; ///< "TKOLMLocalServerMethods." + method name
    QList<TWireValue> Params;
};

/// The answer to one request: a result (when the method has one) or the server's error text.
struct TWireReply {
    quint32 ID = 0;
    bool HasResult = false;
    TWireValue Result;
    bool IsError = false;
    QString ErrorText;      ///< the server's exception message, unchanged
    QString ErrorClassName; ///< the server's exception class, for logs
};

/// A sign of life of the server while a call runs (server to client, between a request and its reply).
/// It carries nothing; the client skips it and keeps waiting for the reply.
struct TWireKeepAlive {};

using TWireMessage = std::variant<TWireHello, TWireHelloReply, TWireRequest, TWireReply, TWireLogin,
                                  TWireLoginReply, TWireKeepAlive>;

/// The wire protocol between the client and the application server (see docs/protocol.md).
///
/// A frame is a 4-byte big-endian payload length followed by the payload, one CBOR map. Encoding and
/// decoding are independent of sockets; `WriteFrame`/`ReadFrame` do blocking I/O on any QIODevice and
/// `TWireFrameReader` splits a byte stream into frames for an event-driven reader.
class TWireProtocol {
public:
    /// The protocol version this build speaks. A hello with another version is refused.
    static constexpr int Version = 2;
    /// Identifies the protocol in the hello, so that a stray client (a browser, a port scanner) is told
    /// apart.
    static constexpr const char *ProtocolName = "kolm-rpc";
    /// The prefix of every command text.
    static constexpr const char *CommandPrefix = "TKOLMLocalServerMethods.";
    /// The outcomes of a login.
    static constexpr const char *LoginOk = "ok";
    static constexpr const char *LoginUnknownUser = "unknown-user";
    static constexpr const char *LoginWrongPassword = "wrong-password";
    static constexpr const char *LoginInactive = "inactive";
    /// The business-rule error of a call on a connection without a valid session: its code and text.
    static constexpr int SessionRequiredCode = 440;
    static constexpr const char *SessionRequiredText =
        "La sesión no es válida o ha expirado; vuelva a iniciar sesión";
    /// Size of the frame header.
    static constexpr int HeaderSize = 4;
    /// Default limit of a frame's payload: data packets of a large store fit, a corrupted length does not.
    static constexpr qint64 DefaultMaxFrameSize = 256LL * 1024 * 1024;
    /// Limit of the first frame of a connection (the hello), read before the peer is known.
    static constexpr qint64 MaxHelloFrameSize = 64 * 1024;
    /// Most values (map keys and values, array items, tags, scalars) one payload may hold. Every value
    /// takes at least one byte on the wire but tens of bytes once decoded, so a payload of tiny values is
    /// refused before it is expanded.
    static constexpr qint64 MaxDecodedValues = 1000000;
    /// Deepest nesting of arrays and maps in one payload.
    static constexpr int MaxNestingDepth = 32;

    /// Encodes a message into a payload (without the frame header).
    static QByteArray Encode(const TWireHello &AMessage);
    static QByteArray Encode(const TWireHelloReply &AMessage);
    static QByteArray Encode(const TWireRequest &AMessage);
    static QByteArray Encode(const TWireReply &AMessage);
    static QByteArray Encode(const TWireLogin &AMessage);
    static QByteArray Encode(const TWireLoginReply &AMessage);
    static QByteArray Encode(const TWireKeepAlive &AMessage);
    static QByteArray Encode(const TWireMessage &AMessage);

    /// Decodes a payload. Raises `EWireProtocolError` when the payload is not exactly one CBOR map of a
    /// known message, when a field is missing or of the wrong type, or when a value does not match its
    /// declared kind, and before anything is expanded when the payload holds more than `MaxDecodedValues`
    /// values, nests deeper than `MaxNestingDepth`, or an array or map announces more items than the bytes
    /// left could hold. The protocol version is decoded, not checked: see `CheckVersion`.
    static TWireMessage Decode(const QByteArray &APayload);
    /// The same, freeing a payload handed over as soon as it is parsed (a large request is then never held
    /// as its bytes, its parsed values and its converted texts at once).
    static TWireMessage Decode(QByteArray &&APayload);

    /// Raises `EWireProtocolError` with a clear text when `AVersion` is not the version of this build.
    static void CheckVersion(int AVersion);

    /// The frame of a payload: header followed by the payload. Raises `EWireProtocolError` when the payload
    /// exceeds `AMaxFrameSize`.
    static QByteArray Frame(const QByteArray &APayload, qint64 AMaxFrameSize = DefaultMaxFrameSize);

    /// Writes a whole frame, waiting at most `ATimeoutMs` milliseconds (negative: no limit) for it to leave.
    /// Raises `EConnectionError` on a write failure or time-out.
    static void WriteFrame(QIODevice &ADevice, const QByteArray &APayload, int ATimeoutMs,
                           qint64 AMaxFrameSize = DefaultMaxFrameSize);
    /// Writes the frames of `APayloads` one after the other, as `WriteFrame` writes one, within `ATimeoutMs`
    /// for each frame; frames that are small together leave in one write. Raises as `WriteFrame`, and
    /// `EWireProtocolError` before anything is written when one of them exceeds `AMaxFrameSize`.
    static void WriteFrames(QIODevice &ADevice, const QList<QByteArray> &APayloads, int ATimeoutMs,
                            qint64 AMaxFrameSize = DefaultMaxFrameSize);

    /// Reads one whole frame and returns its payload, waiting at most `ATimeoutMs` milliseconds in all
    /// (negative: no limit). Raises `EConnectionError` on time-out or a closed connection and
    /// `EWireProtocolError` when the announced length exceeds `AMaxFrameSize`.
    static QByteArray ReadFrame(QIODevice &ADevice, int ATimeoutMs,
                                qint64 AMaxFrameSize = DefaultMaxFrameSize);

    /// Polls the socket without sleeping until bytes arrive (true) or `AUntil` passes or the connection
    /// closes (false). A peer that answers within tens of microseconds is read as its bytes arrive, instead
    /// of after the wake-up of a thread that slept, which on a virtual machine often costs more than a small
    /// call; the caller bounds the poll and sleeps after it as before.
    static bool PollForBytes(QAbstractSocket &ASocket, std::chrono::steady_clock::time_point AUntil);

    /// Checks that a value fits its declared kind and returns it converted to the kind's canonical
    /// variant type (String as text, Integer as a 32-bit integer …). Raises `EWireProtocolError` otherwise.
    static Variant CheckKind(TWireKind AKind, const Variant &AValue);

    /// The kind's name as written in messages ("OleVariant", "string", "Integer" …).
    static QString KindName(TWireKind AKind);
};

/// Splits a byte stream into frames for an event-driven reader: append what arrived, then take
/// complete frames one by one. Raises `EWireProtocolError` as soon as a header announces a frame larger
/// than the limit, so that a bad peer cannot make the reader buffer without bound.
class TWireFrameReader {
public:
    explicit TWireFrameReader(qint64 AMaxFrameSize = TWireProtocol::DefaultMaxFrameSize);

    /// Changes the limit for the frames not yet taken (for example after the hello).
    void SetMaxFrameSize(qint64 AMaxFrameSize) { FMaxFrameSize = AMaxFrameSize; }
    qint64 MaxFrameSize() const { return FMaxFrameSize; }

    /// Appends received bytes.
    void Append(const QByteArray &AData);
    /// Appends everything the device has available.
    void AppendFrom(QIODevice &ADevice);

    /// Takes the next complete frame's payload. Returns false when no complete frame is buffered yet.
    bool Next(QByteArray &APayload);

    /// Bytes buffered and not yet taken.
    qint64 Buffered() const { return FBuffer.size() - FPos; }
    /// The payload length announced by the frame being received; -1 while its header is incomplete.
    qint64 PendingFrameSize() const;

private:
    void CheckHeader();

    QByteArray FBuffer;
    qsizetype FPos = 0;
    qint64 FMaxFrameSize;
};
