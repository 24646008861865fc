/*
 * Encodes and decodes client–server messages as CBOR maps and carries them over a device as
 * length-prefixed frames. Each Encode overload writes a map whose "msg" key names the message;
 * Decode first walks the bytes with CheckShape to refuse payloads that would expand without bound,
 * then parses them and dispatches on that name to a Decode helper. Typed values travel as [kind,
 * value] pairs, which CheckKind coerces or refuses both when sending and when receiving.
 * WriteFrame, WriteFrames and ReadFrame move frames under one deadline per call, and
 * TWireFrameReader assembles frames from bytes that arrive in arbitrary pieces.
 */
#include "WireProtocol.h"

#include "RemoteErrors.h"

#include <QAbstractSocket>
#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QDeadlineTimer>
#include <QIODevice>
#include <QtEndian>
#include <limits>
#include <thread>

namespace {
// Tags of our own for the two variant kinds that CBOR has no plain type for.
constexpr quint64 CurrencyTag = 27301; // integer: ten-thousandths
// Both tags are written by WriteVariant and recognised by ReadVariant. A tag that ReadVariant does
// not know makes the whole message malformed, so both sides must agree on these values.
constexpr quint64 DateTimeTag = 27302; // float: days since 1899-12-30

// Map keys as they appear on the wire. Each is shared by an Encode overload and its Decode helper,
// so renaming one changes the protocol for both sides at once.
const QString KeyMsg = QStringLiteral("msg");
const QString KeyProtocol = QStringLiteral("protocol");
const QString KeyVersion = QStringLiteral("version");
const QString KeyProperties = QStringLiteral("properties");
const QString KeyServer = QStringLiteral("server");
const QString KeyError = QStringLiteral("error");
const QString KeyErrorClass = QStringLiteral("errorClass");
const QString KeyID = QStringLiteral("id");
const QString KeyCommand = QStringLiteral("command");
const QString KeyParams = QStringLiteral("params");
const QString KeyResult = QStringLiteral("result");
const QString KeySession = QStringLiteral("session");
const QString KeyAuthenticated = QStringLiteral("authenticated");
const QString KeyLogin = QStringLiteral("login");
const QString KeyPassword = QStringLiteral("password");
const QString KeyOutcome = QStringLiteral("outcome");
const QString KeyUserID = QStringLiteral("userID");
const QString KeyExpires = QStringLiteral("expires");

// Values of the "msg" key; Decode compares the received text against each of these in turn and
// refuses any other.
const QString MsgHello = QStringLiteral("hello");
const QString MsgHelloReply = QStringLiteral("hello-reply");
const QString MsgRequest = QStringLiteral("request");
const QString MsgReply = QStringLiteral("reply");
const QString MsgLogin = QStringLiteral("login");
const QString MsgLoginReply = QStringLiteral("login-reply");
const QString MsgKeepAlive = QStringLiteral("keep-alive");

// ReadValue accepts every integer from 0 up to this value as a kind, so it relies on DateTime
// being the highest enumerator.
constexpr int MaxKind = static_cast<int>(TWireKind::DateTime);

// Marked noreturn so that value-returning functions such as ReadVariant and Decode can end with a
// call to it instead of a return.
[[noreturn]] void Malformed(const QString &AWhat) {
    throw EWireProtocolError(QStringLiteral("Malformed message: %1").arg(AWhat));
}

void WriteText(QCborStreamWriter &AWriter, const QString &AText) {
    AWriter.append(AText);
}

// The inverse of ReadVariant: Empty becomes CBOR undefined and Null becomes CBOR null, so the two
// stay distinct after a round trip. Currency and DateTime are tagged so that the reader can
// rebuild them; Array recurses with no depth limit, since nesting is bounded only when reading.
void WriteVariant(QCborStreamWriter &AWriter, const Variant &AValue) {
    switch (AValue.Type()) {
    case VarType::Empty:
        AWriter.append(QCborSimpleType::Undefined);
        break;
    case VarType::Null:
        AWriter.appendNull();
        break;
    case VarType::Boolean:
        AWriter.append(AValue.ToBool());
        break;
    case VarType::Integer:
        AWriter.append(AValue.ToInt64());
        break;
    case VarType::Float:
        // The decimal goes out as a CBOR double, so the reader gets a Float holding a double, and
        // any precision beyond a double is lost.
        AWriter.append(static_cast<double>(AValue.ToDecimal()));
        break;
    case VarType::Currency:
        AWriter.append(QCborTag(CurrencyTag));
        AWriter.append(AValue.CurrencyRaw());
        break;
    case VarType::DateTime:
        AWriter.append(QCborTag(DateTimeTag));
        AWriter.append(static_cast<double>(AValue.ToDateTime()));
        break;
    case VarType::String:
        AWriter.append(AValue.ToString());
        break;
    case VarType::Bytes:
        AWriter.append(AValue.ToBytes());
        break;
    case VarType::Array: {
        const QList<Variant> &items = AValue.ToArray();
        AWriter.startArray(static_cast<quint64>(items.size()));
        for (const Variant &item : items) {
            WriteVariant(AWriter, item);
        }
        AWriter.endArray();
        break;
    }
    }
}

// CheckKind runs before anything is written for this value, so a value that does not fit its kind
// throws out of Encode and the half-built buffer is discarded; a coercible one, such as an Integer
// declared as Double, goes out already converted.
void WriteValue(QCborStreamWriter &AWriter, const TWireValue &AValue) {
    const Variant canonical = TWireProtocol::CheckKind(AValue.Kind, AValue.Value);
    AWriter.startArray(2);
    AWriter.append(static_cast<qint64>(AValue.Kind));
    WriteVariant(AWriter, canonical);
    AWriter.endArray();
}

// Rebuilds a Variant from an already decoded CBOR value. Half-precision floats, simple values
// other than true, false, null and undefined, maps and unknown tags are all refused as malformed.
Variant ReadVariant(const QCborValue &AValue) {
    switch (AValue.type()) {
    case QCborValue::Undefined:
        return Variant();
    case QCborValue::Null:
        return Variant::Null();
    case QCborValue::False:
        return Variant(false);
    case QCborValue::True:
        return Variant(true);
    case QCborValue::Integer:
        return Variant(AValue.toInteger());
    case QCborValue::Double:
        return Variant(AValue.toDouble());
    case QCborValue::String:
        return Variant(AValue.toString());
    case QCborValue::ByteArray:
        return Variant(AValue.toByteArray());
    case QCborValue::Array: {
        const QCborArray array = AValue.toArray();
        QList<Variant> items;
        items.reserve(array.size());
        for (const QCborValue &item : array) {
            items.append(ReadVariant(item));
        }
        return Variant(items);
    }
    case QCborValue::Tag: {
        const quint64 tag = static_cast<quint64>(AValue.tag());
        const QCborValue inner = AValue.taggedValue();
        if (tag == CurrencyTag && inner.isInteger()) {
            return Variant::FromCurrencyRaw(inner.toInteger());
        }
        // An integer inside the date tag is accepted as well; it reaches FromDateTime as a double.
        if (tag == DateTimeTag && (inner.isDouble() || inner.isInteger())) {
            return Variant::FromDateTime(inner.toDouble());
        }
        Malformed(QStringLiteral("unknown tag %1 in a value").arg(tag));
    }
    default:
        break;
    }
    Malformed(
        QStringLiteral("a value of CBOR type %1 cannot be a variant").arg(static_cast<int>(AValue.type())));
}

// AWhere names the value in error texts, for example "parameter 2" or "the result". The pair must
// be a two-item array whose first item is the kind; toArray returns an empty array for a
// non-array, so the size test refuses those too.
TWireValue ReadValue(const QCborValue &AValue, const QString &AWhere) {
    const QCborArray pair = AValue.toArray();
    if (!AValue.isArray() || pair.size() != 2 || !pair.at(0).isInteger()) {
        Malformed(QStringLiteral("%1 is not a [kind, value] pair").arg(AWhere));
    }
    const qint64 kind = pair.at(0).toInteger();
    if (kind < 0 || kind > MaxKind) {
        Malformed(QStringLiteral("%1 has the unknown kind %2").arg(AWhere).arg(kind));
    }
    TWireValue result;
    result.Kind = static_cast<TWireKind>(kind);
    try {
        result.Value = TWireProtocol::CheckKind(result.Kind, ReadVariant(pair.at(1)));
    } catch (const EWireProtocolError &e) {
        Malformed(QStringLiteral("%1: %2").arg(AWhere, e.Message()));
    }
    return result;
}

QString RequiredText(const QCborMap &AMap, const QString &AKey) {
    const QCborValue value = AMap.value(AKey);
    if (!value.isString()) {
        Malformed(QStringLiteral("field \"%1\" missing or not a text").arg(AKey));
    }
    return value.toString();
}

// Both bounds are inclusive; a missing key reads as undefined and fails the isInteger test. For
// example, with AMin 1 a userID of 0 is refused.
qint64 RequiredInteger(const QCborMap &AMap, const QString &AKey, qint64 AMin, qint64 AMax) {
    const QCborValue value = AMap.value(AKey);
    if (!value.isInteger() || value.toInteger() < AMin || value.toInteger() > AMax) {
        Malformed(QStringLiteral("field \"%1\" missing or not an integer in range").arg(AKey));
    }
    return value.toInteger();
}

// An absent key gives an empty text, so callers cannot tell an absent field from an empty one; a
// present field that is not a text is refused.
QString OptionalText(const QCborMap &AMap, const QString &AKey) {
    const QCborValue value = AMap.value(AKey);
    if (value.isUndefined()) {
        return {};
    }
    if (!value.isString()) {
        Malformed(QStringLiteral("field \"%1\" is not a text").arg(AKey));
    }
    return value.toString();
}

// The protocol name is checked before the version, so a peer speaking something else is refused
// even when its version number would match. Every property must be a pair of texts and keeps its
// order.
TWireHello DecodeHello(const QCborMap &AMap) {
    if (RequiredText(AMap, KeyProtocol) != QLatin1String(TWireProtocol::ProtocolName)) {
        Malformed(QStringLiteral("the hello names another protocol"));
    }
    TWireHello hello;
    hello.Version = static_cast<int>(RequiredInteger(AMap, KeyVersion, 0, std::numeric_limits<int>::max()));
    const QCborValue props = AMap.value(KeyProperties);
    if (!props.isArray()) {
        Malformed(QStringLiteral("field \"properties\" missing or not an array"));
    }
    for (const QCborValue &item : props.toArray()) {
        const QCborArray pair = item.toArray();
        if (!item.isArray() || pair.size() != 2 || !pair.at(0).isString() || !pair.at(1).isString()) {
            Malformed(QStringLiteral("a connection property is not a [name, value] pair of texts"));
        }
        hello.Properties.append({pair.at(0).toString(), pair.at(1).toString()});
    }
    hello.Session = OptionalText(AMap, KeySession);
    return hello;
}

TWireHelloReply DecodeHelloReply(const QCborMap &AMap) {
    TWireHelloReply reply;
    reply.Version = static_cast<int>(RequiredInteger(AMap, KeyVersion, 0, std::numeric_limits<int>::max()));
    reply.ServerName = OptionalText(AMap, KeyServer);
    reply.ErrorText = OptionalText(AMap, KeyError);
    const QCborValue authenticated = AMap.value(KeyAuthenticated);
    if (!authenticated.isUndefined() && !authenticated.isBool()) {
        Malformed(QStringLiteral("field \"authenticated\" is not a Boolean"));
    }
    // An absent field reads as false, so an older reply without it counts as not authenticated.
    reply.Authenticated = authenticated.toBool(false);
    return reply;
}

TWireLogin DecodeLogin(const QCborMap &AMap) {
    TWireLogin login;
    login.Login = RequiredText(AMap, KeyLogin);
    login.Password = RequiredText(AMap, KeyPassword);
    return login;
}

// Only the LoginOk outcome requires userID, session and expires; for any other outcome those
// fields are ignored even when present, and the reply carries only the outcome text.
TWireLoginReply DecodeLoginReply(const QCborMap &AMap) {
    TWireLoginReply reply;
    reply.Outcome = RequiredText(AMap, KeyOutcome);
    if (reply.Outcome == QLatin1String(TWireProtocol::LoginOk)) {
        reply.UserID =
            static_cast<int>(RequiredInteger(AMap, KeyUserID, 1, std::numeric_limits<qint32>::max()));
        reply.Session = RequiredText(AMap, KeySession);
        reply.Expires = RequiredText(AMap, KeyExpires);
    }
    return reply;
}

// The ID covers the whole quint32 range, so the cast after the range check cannot wrap. Parameters
// are read in order, and each failure names its index.
TWireRequest DecodeRequest(const QCborMap &AMap) {
    TWireRequest request;
    request.ID = static_cast<quint32>(RequiredInteger(AMap, KeyID, 0, std::numeric_limits<quint32>::max()));
    request.Command = RequiredText(AMap, KeyCommand);
    const QCborValue params = AMap.value(KeyParams);
    if (!params.isArray()) {
        Malformed(QStringLiteral("field \"params\" missing or not an array"));
    }
    const QCborArray array = params.toArray();
    request.Params.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        request.Params.append(ReadValue(array.at(i), QStringLiteral("parameter %1").arg(i)));
    }
    return request;
}

// "error" and "result" exclude each other. With neither present the reply has IsError and
// HasResult both false, which stands for a command with no result.
TWireReply DecodeReply(const QCborMap &AMap) {
    TWireReply reply;
    reply.ID = static_cast<quint32>(RequiredInteger(AMap, KeyID, 0, std::numeric_limits<quint32>::max()));
    const QCborValue error = AMap.value(KeyError);
    const QCborValue result = AMap.value(KeyResult);
    if (!error.isUndefined()) {
        if (!error.isString()) {
            Malformed(QStringLiteral("field \"error\" is not a text"));
        }
        if (!result.isUndefined()) {
            Malformed(QStringLiteral("a reply carries both a result and an error"));
        }
        reply.IsError = true;
        reply.ErrorText = error.toString();
        reply.ErrorClassName = OptionalText(AMap, KeyErrorClass);
        return reply;
    }
    if (!result.isUndefined()) {
        reply.HasResult = true;
        reply.Result = ReadValue(result, QStringLiteral("the result"));
    }
    return reply;
}

// Walks the payload's structure without building anything and refuses what would expand without bound:
// too many values, too deep a nesting, or an array or map that announces more items than bytes remain.
// Errors of the CBOR itself are left to the decoder, which reports them.
void CheckShape(const QByteArray &APayload) {
    // A payload that is not a map is left alone here, because Decode refuses it anyway after the
    // CBOR decoder has reported any error first.
    QCborStreamReader reader(APayload);
    if (!reader.isMap()) {
        return;
    }
    qint64 values = 0;
    int depth = 0;
    // The loop starts on the root map and enters it like any container, so depth becomes 1 on the
    // first pass and the loop ends when leaveContainer brings it back to 0.
    do {
        if (reader.lastError() != QCborError::NoError) {
            return;
        }
        if (!reader.hasNext()) {
            if (!reader.leaveContainer()) {
                return;
            }
            --depth;
            continue;
        }
        if (++values > TWireProtocol::MaxDecodedValues) {
            Malformed(QStringLiteral("more than %1 values").arg(TWireProtocol::MaxDecodedValues));
        }
        if (reader.isArray() || reader.isMap()) {
            if (reader.isLengthKnown()) {
                // A map's length counts pairs, so its items are twice that. Every item takes at
                // least one byte, so an array announcing 1,000,000 items with 10 bytes left cannot
                // be real and is refused before any space is set aside for it. Comparing length
                // itself first also catches a length so large that doubling it would wrap round.
                const quint64 items = reader.length() * (reader.isMap() ? 2 : 1);
                const quint64 left = quint64(APayload.size() - reader.currentOffset());
                if (reader.length() > left || items > left) {
                    Malformed(QStringLiteral("a container announces %1 items with %2 bytes left")
                                  .arg(items)
                                  .arg(left));
                }
            }
            if (++depth > TWireProtocol::MaxNestingDepth) {
                Malformed(QStringLiteral("values nested deeper than %1 levels")
                              .arg(TWireProtocol::MaxNestingDepth));
            }
            if (!reader.enterContainer()) {
                return;
            }
            continue;
        }
        if (!reader.next()) {
            return;
        }
    } while (depth > 0);
}

// A socket's own error text is preferred when it has one; otherwise the device's generic text is
// used.
QString DeviceError(QIODevice &ADevice) {
    if (auto *socket = qobject_cast<QAbstractSocket *>(&ADevice)) {
        if (socket->error() != QAbstractSocket::UnknownSocketError) {
            return socket->errorString();
        }
    }
    return ADevice.errorString();
}

// Waits for more bytes to read; raises when the deadline passes or the device is closed.
void WaitForData(QIODevice &ADevice, const QDeadlineTimer &ADeadline, int ATimeoutMs) {
    // Bytes already buffered are enough; no wait happens then.
    if (ADevice.bytesAvailable() > 0) {
        return;
    }
    const qint64 remaining = ADeadline.remainingTime();
    // remainingTime is 0 once the deadline has passed and -1 for a deadline of Forever; -1 passes
    // through qMin unchanged and makes waitForReadyRead wait without limit.
    if (remaining == 0 || !ADevice.waitForReadyRead(static_cast<int>(qMin<qint64>(remaining, INT_MAX)))) {
        // waitForReadyRead can report failure while bytes did arrive, so the buffer is checked
        // again before anything is raised. Expiry is raised as a timeout and every other failure
        // as a closed connection.
        if (ADevice.bytesAvailable() > 0) {
            return;
        }
        if (ADeadline.hasExpired()) {
            throw EConnectionTimeout(QStringLiteral("No answer within %1 ms").arg(ATimeoutMs));
        }
        throw EConnectionError(QStringLiteral("The connection was closed: %1").arg(DeviceError(ADevice)));
    }
}

// read may return fewer bytes than asked for, so the loop keeps waiting and appending until ACount
// bytes are held or WaitForData throws. An empty read from a device that is closed with nothing
// buffered is a lost connection rather than a reason to loop again.
QByteArray ReadExactly(QIODevice &ADevice, qint64 ACount, const QDeadlineTimer &ADeadline, int ATimeoutMs) {
    QByteArray result;
    while (result.size() < ACount) {
        WaitForData(ADevice, ADeadline, ATimeoutMs);
        const QByteArray chunk = ADevice.read(ACount - result.size());
        if (chunk.isEmpty() && ADevice.bytesAvailable() <= 0 && !ADevice.isOpen()) {
            throw EConnectionError(QStringLiteral("The connection was closed: %1").arg(DeviceError(ADevice)));
        }
        result.append(chunk);
    }
    return result;
}

// A negative timeout waits forever; 0 gives a deadline that has already expired, so any call that
// has to wait fails at once.
QDeadlineTimer DeadlineFor(int ATimeoutMs) {
    return ATimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ATimeoutMs);
}
} // namespace

QByteArray TWireProtocol::Encode(const TWireHello &AMessage) {
    QByteArray out;
    QCborStreamWriter writer(&out);
    // The count given to startMap must equal the number of key/value pairs written below, or the
    // output is not valid CBOR: msg, protocol, version and properties make 4, and a session makes
    // 5.
    writer.startMap(AMessage.Session.isEmpty() ? 4 : 5);
    WriteText(writer, KeyMsg);
    WriteText(writer, MsgHello);
    WriteText(writer, KeyProtocol);
    writer.append(QLatin1String(ProtocolName));
    WriteText(writer, KeyVersion);
    writer.append(static_cast<qint64>(AMessage.Version));
    WriteText(writer, KeyProperties);
    writer.startArray(static_cast<quint64>(AMessage.Properties.size()));
    for (const auto &property : AMessage.Properties) {
        writer.startArray(2);
        writer.append(property.first);
        writer.append(property.second);
        writer.endArray();
    }
    writer.endArray();
    if (!AMessage.Session.isEmpty()) {
        WriteText(writer, KeySession);
        writer.append(AMessage.Session);
    }
    writer.endMap();
    return out;
}

QByteArray TWireProtocol::Encode(const TWireHelloReply &AMessage) {
    QByteArray out;
    QCborStreamWriter writer(&out);
    // msg, version, server and authenticated make 4; an error text adds a fifth. An empty
    // ErrorText is left out, and the decoder reads the absent field back as empty.
    writer.startMap(AMessage.ErrorText.isEmpty() ? 4 : 5);
    WriteText(writer, KeyMsg);
    WriteText(writer, MsgHelloReply);
    WriteText(writer, KeyVersion);
    writer.append(static_cast<qint64>(AMessage.Version));
    WriteText(writer, KeyServer);
    writer.append(AMessage.ServerName);
    WriteText(writer, KeyAuthenticated);
    writer.append(AMessage.Authenticated);
    if (!AMessage.ErrorText.isEmpty()) {
        WriteText(writer, KeyError);
        writer.append(AMessage.ErrorText);
    }
    writer.endMap();
    return out;
}

QByteArray TWireProtocol::Encode(const TWireRequest &AMessage) {
    QByteArray out;
    QCborStreamWriter writer(&out);
    writer.startMap(4);
    WriteText(writer, KeyMsg);
    WriteText(writer, MsgRequest);
    WriteText(writer, KeyID);
    writer.append(static_cast<quint64>(AMessage.ID));
    WriteText(writer, KeyCommand);
    writer.append(AMessage.Command);
    WriteText(writer, KeyParams);
    writer.startArray(static_cast<quint64>(AMessage.Params.size()));
    for (const TWireValue &param : AMessage.Params) {
        WriteValue(writer, param);
    }
    writer.endArray();
    writer.endMap();
    return out;
}

QByteArray TWireProtocol::Encode(const TWireReply &AMessage) {
    QByteArray out;
    // A data packet of hundreds of megabytes is written once into a buffer of its size; grown as it is
    // written, the buffer would reach up to twice that.
    if (AMessage.HasResult && AMessage.Result.Value.Type() == VarType::Bytes) {
        out.reserve(AMessage.Result.Value.ToBytes().size() + 64);
    }
    QCborStreamWriter writer(&out);
    // msg and id are always written. An error adds 1, or 2 with a class name; a result adds 1. For
    // example, an error reply with a class name has 4 pairs. IsError takes precedence, so a result
    // is never sent alongside an error.
    quint64 fields = 2;
    if (AMessage.IsError) {
        fields += AMessage.ErrorClassName.isEmpty() ? 1 : 2;
    } else if (AMessage.HasResult) {
        fields += 1;
    }
    writer.startMap(fields);
    WriteText(writer, KeyMsg);
    WriteText(writer, MsgReply);
    WriteText(writer, KeyID);
    writer.append(static_cast<quint64>(AMessage.ID));
    if (AMessage.IsError) {
        WriteText(writer, KeyError);
        writer.append(AMessage.ErrorText);
        if (!AMessage.ErrorClassName.isEmpty()) {
            WriteText(writer, KeyErrorClass);
            writer.append(AMessage.ErrorClassName);
        }
    } else if (AMessage.HasResult) {
        WriteText(writer, KeyResult);
        WriteValue(writer, AMessage.Result);
    }
    writer.endMap();
    return out;
}

QByteArray TWireProtocol::Encode(const TWireLogin &AMessage) {
    QByteArray out;
    QCborStreamWriter writer(&out);
    writer.startMap(3);
    WriteText(writer, KeyMsg);
    WriteText(writer, MsgLogin);
    WriteText(writer, KeyLogin);
    writer.append(AMessage.Login);
    WriteText(writer, KeyPassword);
    writer.append(AMessage.Password);
    writer.endMap();
    return out;
}

QByteArray TWireProtocol::Encode(const TWireLoginReply &AMessage) {
    const bool ok = AMessage.Outcome == QLatin1String(LoginOk);
    QByteArray out;
    QCborStreamWriter writer(&out);
    // The extra fields are written only for the LoginOk outcome, matching what DecodeLoginReply
    // requires: 5 pairs then, otherwise msg and outcome.
    writer.startMap(ok ? 5 : 2);
    WriteText(writer, KeyMsg);
    WriteText(writer, MsgLoginReply);
    WriteText(writer, KeyOutcome);
    writer.append(AMessage.Outcome);
    if (ok) {
        WriteText(writer, KeyUserID);
        writer.append(static_cast<qint64>(AMessage.UserID));
        WriteText(writer, KeySession);
        writer.append(AMessage.Session);
        WriteText(writer, KeyExpires);
        writer.append(AMessage.Expires);
    }
    writer.endMap();
    return out;
}

QByteArray TWireProtocol::Encode(const TWireKeepAlive &) {
    QByteArray out;
    QCborStreamWriter writer(&out);
    writer.startMap(1);
    WriteText(writer, KeyMsg);
    WriteText(writer, MsgKeepAlive);
    writer.endMap();
    return out;
}

QByteArray TWireProtocol::Encode(const TWireMessage &AMessage) {
    // std::visit calls the Encode overload that matches the alternative the message currently
    // holds.
    return std::visit([](const auto &AItem) { return Encode(AItem); }, AMessage);
}

// Works on a copy of the caller's bytes and hands it to the rvalue overload, whose release at the
// end then only drops that copy.
TWireMessage TWireProtocol::Decode(const QByteArray &APayload) {
    QByteArray payload = APayload;
    return Decode(std::move(payload));
}

// CheckShape runs before fromCbor so that fromCbor never builds a structure CheckShape would
// refuse. After parsing, the reader must have consumed the whole payload, so bytes left over after
// the root value make the message malformed.
TWireMessage TWireProtocol::Decode(QByteArray &&APayload) {
    if (APayload.isEmpty()) {
        Malformed(QStringLiteral("empty payload"));
    }
    CheckShape(APayload);
    QCborValue root;
    {
        QCborStreamReader reader(APayload);
        root = QCborValue::fromCbor(reader);
        if (reader.lastError() != QCborError::NoError) {
            Malformed(QStringLiteral("invalid CBOR (%1)").arg(reader.lastError().toString()));
        }
        if (reader.currentOffset() != APayload.size()) {
            Malformed(
                QStringLiteral("%1 bytes after the message").arg(APayload.size() - reader.currentOffset()));
        }
    }
    // The decoded values hold their own copies; a payload handed over goes before they are converted.
    APayload = QByteArray();
    if (!root.isMap()) {
        Malformed(QStringLiteral("the payload is not a CBOR map"));
    }
    const QCborMap map = root.toMap();
    const QString type = RequiredText(map, KeyMsg);
    if (type == MsgRequest) {
        return DecodeRequest(map);
    }
    if (type == MsgReply) {
        return DecodeReply(map);
    }
    if (type == MsgHello) {
        return DecodeHello(map);
    }
    if (type == MsgHelloReply) {
        return DecodeHelloReply(map);
    }
    if (type == MsgLogin) {
        return DecodeLogin(map);
    }
    if (type == MsgLoginReply) {
        return DecodeLoginReply(map);
    }
    if (type == MsgKeepAlive) {
        return TWireKeepAlive{};
    }
    Malformed(QStringLiteral("unknown message \"%1\"").arg(type));
}

// Only an exact match is accepted; there is no range of compatible versions.
void TWireProtocol::CheckVersion(int AVersion) {
    if (AVersion != Version) {
        throw EWireProtocolError(
            QStringLiteral("Unsupported protocol version %1; this side speaks version %2")
                .arg(AVersion)
                .arg(Version));
    }
}

namespace {

// The header of a frame whose payload has `ASize` bytes; raises when that exceeds the limit.
QByteArray FrameHeader(qint64 ASize, qint64 AMaxFrameSize) {
    // The length must fit both the configured limit and the 32-bit header; for example a 300-byte
    // payload gets the big-endian header 00 00 01 2C.
    if (ASize > AMaxFrameSize || ASize > std::numeric_limits<quint32>::max()) {
        throw EWireProtocolError(
            QStringLiteral("Frame of %1 bytes exceeds the limit of %2 bytes").arg(ASize).arg(AMaxFrameSize));
    }
    QByteArray header(TWireProtocol::HeaderSize, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(ASize), header.data());
    return header;
}

} // namespace

// Builds header and payload in one buffer, reserved to the full size so that the append does not
// reallocate.
QByteArray TWireProtocol::Frame(const QByteArray &APayload, qint64 AMaxFrameSize) {
    QByteArray frame = FrameHeader(APayload.size(), AMaxFrameSize);
    frame.reserve(HeaderSize + APayload.size());
    frame.append(APayload);
    return frame;
}

namespace {

// The payload of a frame goes out in slices of at most this size, straight from the caller's buffer.
constexpr qint64 WriteSlice = 1 << 20;

// Waits until at most `ALeft` bytes wait in the device's buffers.
void Drain(QIODevice &ADevice, qint64 ALeft, const QDeadlineTimer &ADeadline, int ATimeoutMs) {
    // bytesToWrite counts what is still queued in the device; waiting until it drops to ALeft
    // bounds how much a large frame keeps buffered. The deadline is shared with the caller's other
    // writes, so the whole frame must go out within the timeout.
    while (ADevice.bytesToWrite() > ALeft) {
        const qint64 remaining = ADeadline.remainingTime();
        if (remaining == 0 ||
            !ADevice.waitForBytesWritten(static_cast<int>(qMin<qint64>(remaining, INT_MAX)))) {
            if (ADeadline.hasExpired()) {
                throw EConnectionTimeout(QStringLiteral("Could not send within %1 ms").arg(ATimeoutMs));
            }
            throw EConnectionError(QStringLiteral("Could not send: %1").arg(DeviceError(ADevice)));
        }
    }
}

// A short write is treated as a failure, just like -1; nothing retries the rest.
void Write(QIODevice &ADevice, const char *AData, qint64 ASize) {
    if (ADevice.write(AData, ASize) != ASize) {
        throw EConnectionError(QStringLiteral("Could not send: %1").arg(DeviceError(ADevice)));
    }
}

} // namespace

// A frame up to one slice goes out in a single write. A larger one goes out as its header and then
// slices: 2.5 MiB, for example, becomes slices of 1 MiB, 1 MiB and 0.5 MiB, each followed by a
// drain down to one slice, so at most about two slices sit in the buffers at once. The final drain
// waits until the device has nothing left queued.
void TWireProtocol::WriteFrame(QIODevice &ADevice, const QByteArray &APayload, int ATimeoutMs,
                               qint64 AMaxFrameSize) {
    const QDeadlineTimer deadline = DeadlineFor(ATimeoutMs);
    // The payload goes out in slices straight from the caller's buffer: a reply of hundreds of megabytes
    // is neither copied behind a header nor copied whole into the socket's (and the TLS layer's) buffers.
    if (APayload.size() <= WriteSlice) {
        const QByteArray frame = Frame(APayload, AMaxFrameSize);
        Write(ADevice, frame.constData(), frame.size());
    } else {
        const QByteArray header = FrameHeader(APayload.size(), AMaxFrameSize);
        Write(ADevice, header.constData(), header.size());
        for (qint64 pos = 0; pos < APayload.size(); pos += WriteSlice) {
            Write(ADevice, APayload.constData() + pos, qMin<qint64>(WriteSlice, APayload.size() - pos));
            Drain(ADevice, WriteSlice, deadline, ATimeoutMs);
        }
    }
    Drain(ADevice, 0, deadline, ATimeoutMs);
}

void TWireProtocol::WriteFrames(QIODevice &ADevice, const QList<QByteArray> &APayloads, int ATimeoutMs,
                                qint64 AMaxFrameSize) {
    // Every size is checked before anything leaves: a refused frame leaves none of the others half sent.
    qint64 total = 0;
    for (const QByteArray &payload : APayloads) {
        // Only the exception matters here; the headers are built again when the frames are
        // written.
        FrameHeader(payload.size(), AMaxFrameSize);
        total += HeaderSize + payload.size();
    }
    // A single payload, or a batch over one slice in total, goes out frame by frame through
    // WriteFrame. Each of those calls gets its own deadline, so the timeout then applies to every
    // frame separately rather than to the batch.
    if (APayloads.size() < 2 || total > WriteSlice) {
        for (const QByteArray &payload : APayloads) {
            WriteFrame(ADevice, payload, ATimeoutMs, AMaxFrameSize);
        }
        return;
    }
    // Small frames go out in one write: the peer reads them from one TLS record, as they were meant,
    // together.
    const QDeadlineTimer deadline = DeadlineFor(ATimeoutMs);
    QByteArray frames;
    frames.reserve(total);
    for (const QByteArray &payload : APayloads) {
        frames.append(FrameHeader(payload.size(), AMaxFrameSize));
        frames.append(payload);
    }
    Write(ADevice, frames.constData(), frames.size());
    Drain(ADevice, 0, deadline, ATimeoutMs);
}

// Header and payload share one deadline, so a peer that sends the header promptly but the payload
// slowly still times out. The length is checked against the limit before any of the payload is
// read.
QByteArray TWireProtocol::ReadFrame(QIODevice &ADevice, int ATimeoutMs, qint64 AMaxFrameSize) {
    const QDeadlineTimer deadline = DeadlineFor(ATimeoutMs);
    const QByteArray header = ReadExactly(ADevice, HeaderSize, deadline, ATimeoutMs);
    const quint32 length = qFromBigEndian<quint32>(header.constData());
    if (length > AMaxFrameSize) {
        throw EWireProtocolError(
            QStringLiteral("Frame of %1 bytes exceeds the limit of %2 bytes").arg(length).arg(AMaxFrameSize));
    }
    return ReadExactly(ADevice, length, deadline, ATimeoutMs);
}

// Returns the value in the form its kind requires. OleVariant lets any type through; String,
// Boolean and Integer must already have that type, and Integer must also fit 32 bits, so
// 3,000,000,000 is refused. Double accepts Integer and Currency converted to a double, and
// DateTime accepts Float and Integer converted to a date; everything else throws a mismatch naming
// both types.
Variant TWireProtocol::CheckKind(TWireKind AKind, const Variant &AValue) {
    const auto mismatch = [&]() {
        return EWireProtocolError(QStringLiteral("a value of type %1 does not fit the declared kind %2")
                                      .arg(AValue.TypeName(), KindName(AKind)));
    };
    switch (AKind) {
    case TWireKind::OleVariant:
        return AValue;
    case TWireKind::String:
        if (AValue.Type() != VarType::String) {
            throw mismatch();
        }
        return AValue;
    case TWireKind::Integer:
        if (AValue.Type() != VarType::Integer || AValue.ToInt64() < std::numeric_limits<qint32>::min() ||
            AValue.ToInt64() > std::numeric_limits<qint32>::max()) {
            throw mismatch();
        }
        return AValue;
    case TWireKind::Boolean:
        if (AValue.Type() != VarType::Boolean) {
            throw mismatch();
        }
        return AValue;
    case TWireKind::Double:
        if (AValue.Type() == VarType::Float) {
            return AValue;
        }
        if (AValue.Type() == VarType::Integer || AValue.Type() == VarType::Currency) {
            return Variant(AValue.ToDouble());
        }
        throw mismatch();
    case TWireKind::DateTime:
        if (AValue.Type() == VarType::DateTime) {
            return AValue;
        }
        if (AValue.Type() == VarType::Float || AValue.Type() == VarType::Integer) {
            return Variant::FromDateTime(AValue.ToDateTime());
        }
        throw mismatch();
    }
    // Reached only for a kind value outside the enumerators handled above.
    throw mismatch();
}

QString TWireProtocol::KindName(TWireKind AKind) {
    switch (AKind) {
    case TWireKind::OleVariant:
        return QStringLiteral("OleVariant");
    case TWireKind::String:
        return QStringLiteral("string");
    case TWireKind::Integer:
        return QStringLiteral("Integer");
    case TWireKind::Boolean:
        return QStringLiteral("Boolean");
    case TWireKind::Double:
        return QStringLiteral("Double");
    case TWireKind::DateTime:
        return QStringLiteral("TDateTime");
    }
    // Reached only for a kind value outside the enumerators, which ReadValue never produces.
    return QStringLiteral("unknown");
}

// FBuffer holds received bytes and FPos marks where the unread part begins, so frames are taken
// out without shifting the buffer each time.
TWireFrameReader::TWireFrameReader(qint64 AMaxFrameSize) : FMaxFrameSize(AMaxFrameSize) {}

void TWireFrameReader::Append(const QByteArray &AData) {
    // Covers both an empty buffer and one whose bytes have all been taken; replacing it then
    // discards the consumed bytes at no cost.
    if (FPos == FBuffer.size()) {
        // Nothing buffered: share the received bytes instead of copying them.
        FBuffer = AData;
        FPos = 0;
    } else {
        if (Buffered() >= TWireProtocol::HeaderSize) {
            // A large frame arrives in many pieces: its whole size is known from its header, so the buffer
            // grows once instead of being copied at every doubling (the old and the new buffer would
            // otherwise be held together, several times the frame). Pages not yet received are not touched.
            const qint64 frameEnd =
                FPos + TWireProtocol::HeaderSize + qFromBigEndian<quint32>(FBuffer.constData() + FPos);
            // The reserve happens only when the frame reaches beyond what will be held after this
            // append, the announced size is within the limit and the capacity is short. For
            // example, with FPos 0 and a header announcing 100 MB, the first extra piece reserves
            // the whole frame once; an oversized header reserves nothing, and CheckHeader then
            // refuses it.
            const qint64 needed = FBuffer.size() + AData.size();
            if (frameEnd > needed && frameEnd <= FPos + TWireProtocol::HeaderSize + FMaxFrameSize &&
                FBuffer.capacity() < frameEnd) {
                FBuffer.reserve(frameEnd);
            }
        }
        FBuffer.append(AData);
    }
    // Runs on every append, so an oversized frame is refused as soon as its header is complete
    // instead of after its payload has piled up.
    CheckHeader();
}

void TWireFrameReader::AppendFrom(QIODevice &ADevice) {
    Append(ADevice.readAll());
}

void TWireFrameReader::CheckHeader() {
    if (Buffered() < TWireProtocol::HeaderSize) {
        return;
    }
    const quint32 length = qFromBigEndian<quint32>(FBuffer.constData() + FPos);
    if (length > FMaxFrameSize) {
        throw EWireProtocolError(
            QStringLiteral("Frame of %1 bytes exceeds the limit of %2 bytes").arg(length).arg(FMaxFrameSize));
    }
}

// Returns -1 until the header is complete, and after that the announced payload length, which
// excludes the header.
qint64 TWireFrameReader::PendingFrameSize() const {
    if (Buffered() < TWireProtocol::HeaderSize) {
        return -1;
    }
    return qFromBigEndian<quint32>(FBuffer.constData() + FPos);
}

// Returns false and leaves the buffer untouched until a whole frame is present; each true return
// hands over exactly one payload, in arrival order.
bool TWireFrameReader::Next(QByteArray &APayload) {
    if (Buffered() < TWireProtocol::HeaderSize) {
        return false;
    }
    CheckHeader();
    const quint32 length = qFromBigEndian<quint32>(FBuffer.constData() + FPos);
    if (Buffered() < TWireProtocol::HeaderSize + static_cast<qint64>(length)) {
        return false;
    }
    if (FPos == 0 && Buffered() == TWireProtocol::HeaderSize + static_cast<qint64>(length)) {
        // The buffer holds exactly this frame: hand it over without a copy of the payload.
        FBuffer.remove(0, TWireProtocol::HeaderSize);
        APayload = std::move(FBuffer);
        // Resets the moved-from buffer to a known empty state; FPos is already 0 on this path.
        FBuffer = QByteArray();
        return true;
    }
    // mid copies the payload, so the rest of the buffer stays in place for the frames that follow.
    APayload = FBuffer.mid(FPos + TWireProtocol::HeaderSize, length);
    FPos += TWireProtocol::HeaderSize + length;
    if (FPos == FBuffer.size()) {
        FBuffer.clear();
        FPos = 0;
    } else if (FPos > 64 * 1024 && FPos * 2 > FBuffer.size()) {
        // Drop what was taken once it is most of the buffer, so that a long stream does not keep growing.
        FBuffer.remove(0, FPos);
        FPos = 0;
    }
    return true;
}

// Checks the socket over and over without blocking, until a byte is available (true), the socket
// leaves ConnectedState (false) or AUntil passes (false). If AUntil has already passed it returns
// false without looking at the socket.
bool TWireProtocol::PollForBytes(QAbstractSocket &ASocket, std::chrono::steady_clock::time_point AUntil) {
    while (std::chrono::steady_clock::now() < AUntil) {
        // A wait of 0 lets the socket process what has already arrived without blocking, so
        // bytesAvailable below sees it.
        ASocket.waitForReadyRead(0);
        if (ASocket.bytesAvailable() > 0) {
            return true;
        }
        if (ASocket.state() != QAbstractSocket::ConnectedState) {
            return false;
        }
        // Gives up the time slice between checks; the loop never sleeps, so it keeps a core busy
        // for as long as it waits.
        std::this_thread::yield();
    }
    return false;
}
