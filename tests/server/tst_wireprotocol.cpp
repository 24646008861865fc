/*
 * Tests the message encoding and framing that client and server share. TWireProtocol::Encode turns
 * a request, reply, hello, login or keep-alive into a CBOR payload, and Decode returns it as one
 * alternative of TWireMessage. Values must survive the round trip with their typed parameter
 * kinds, and malformed, mistyped or expanding payloads must fail only with EWireProtocolError.
 * Frame and TWireFrameReader add and strip the 4-byte length prefix around payloads. WriteFrame
 * and ReadFrame do the same blocking on a QIODevice, with a time-out and a size limit. A fuzz loop
 * damages valid payloads at random to check that decoding never fails in any other way.
 */
#include "RemoteErrors.h"
#include "WireProtocol.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborMap>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

#include <thread>

// Needed so TWireKind can be a QTest data column in kindChecks_data.
Q_DECLARE_METATYPE(TWireKind)

namespace {
// The frame length prefix as 4 big-endian bytes; for example Header(10) gives 00 00 00 0A. Lets
// tests build frames by hand, including frames whose bodies are short or too long.
QByteArray Header(quint32 ALength) {
    char header[4];
    qToBigEndian(ALength, header);
    return QByteArray(header, 4);
}

// Same kind and same value, arrays element by element (the variant's own comparison refuses arrays).
bool SameVariant(const Variant &A, const Variant &B) {
    // Different types never match, so an integer 3 does not equal a float 3.0 here.
    if (A.Type() != B.Type()) {
        return false;
    }
    // Arrays compare element by element through this same function, so nested arrays are checked
    // to any depth.
    if (A.IsArray()) {
        const QList<Variant> &a = A.ToArray();
        const QList<Variant> &b = B.ToArray();
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameVariant);
    }
    // Two empty values count as equal on type alone, without calling the variant's comparison.
    return A.IsEmpty() || A == B;
}

// A request message with id 7 around the given params array. It is built straight from CBOR so
// tests can pass params that Encode would never produce.
QByteArray RequestMap(const QCborArray &AParams) {
    QCborMap map;
    map.insert(QStringLiteral("msg"), QStringLiteral("request"));
    map.insert(QStringLiteral("id"), 7);
    map.insert(QStringLiteral("command"), QStringLiteral("TKOLMLocalServerMethods.GL_OpenQuery"));
    map.insert(QStringLiteral("params"), AParams);
    return QCborValue(map).toCbor();
}
} // namespace

class TestWireProtocol : public QObject {
    Q_OBJECT

private slots:
    void variantsRoundTrip_data() {
        QTest::addColumn<Variant>("value");
        // Covers each variant type, including empty versus null and an array nested inside an
        // array.
        QTest::newRow("empty") << Variant();
        QTest::newRow("null") << Variant::Null();
        QTest::newRow("false") << Variant(false);
        QTest::newRow("true") << Variant(true);
        QTest::newRow("int64") << Variant(qint64(-9000000000000LL));
        QTest::newRow("float") << Variant(1234.5678);
        QTest::newRow("currency") << Variant::FromCurrencyRaw(-123456789);
        QTest::newRow("date-time") << Variant::FromDateTime(45291.75);
        QTest::newRow("text") << Variant(QStringLiteral("Año ñandú ¿qué? ¡sí! \u20ac"));
        QTest::newRow("empty text") << Variant(QString());
        // The explicit length 10 keeps the bytes after the first zero, which a plain literal
        // constructor would cut off.
        QTest::newRow("bytes with zeros") << Variant(QByteArray("\x00\x01\xff\x00packet", 10));
        QTest::newRow("nested array")
            << Variant(QList<Variant>{Variant(1), Variant::Null(), Variant(QList<Variant>{Variant("x")})});
    }

    void variantsRoundTrip() {
        QFETCH(Variant, value);
        TWireRequest request;
        request.ID = 42;
        request.Command = QStringLiteral("TKOLMLocalServerMethods.X");
        // A null parameter comes first, so a value shifted into the wrong slot would show up as a
        // mismatch.
        request.Params = {{TWireKind::OleVariant, Variant::Null()}, {TWireKind::OleVariant, value}};
        const TWireMessage decoded = TWireProtocol::Decode(TWireProtocol::Encode(request));
        // get_if yields null if Decode produced another message type, which the QVERIFY then
        // reports.
        const auto *back = std::get_if<TWireRequest>(&decoded);
        QVERIFY(back);
        QCOMPARE(back->ID, 42u);
        QCOMPARE(back->Params.size(), 2);
        QVERIFY(back->Params[0].Value.IsNull());
        QVERIFY(SameVariant(back->Params[1].Value, value));
    }

    void typedParametersKeepOrderAndKinds() {
        TWireRequest request;
        // The largest 32-bit unsigned ID, to catch a signed or narrower field on the way.
        request.ID = 0xFFFFFFFFu;
        request.Command = QStringLiteral("TKOLMLocalServerMethods.POS_GetItemsForList");
        request.Params = {
            {TWireKind::OleVariant, Variant::Null()}, {TWireKind::String, Variant("Item.Active = 1")},
            {TWireKind::Integer, Variant(0)},         {TWireKind::Integer, Variant(1)},
            {TWireKind::Boolean, Variant(false)},     {TWireKind::Double, Variant(3)}};
        const TWireMessage decoded = TWireProtocol::Decode(TWireProtocol::Encode(request));
        const auto &back = std::get<TWireRequest>(decoded);
        QCOMPARE(back.ID, 0xFFFFFFFFu);
        QCOMPARE(back.Command, request.Command);
        const QList<TWireKind> kinds{TWireKind::OleVariant, TWireKind::String,  TWireKind::Integer,
                                     TWireKind::Integer,    TWireKind::Boolean, TWireKind::Double};
        QCOMPARE(back.Params.size(), kinds.size());
        // The kind of each parameter is compared by position, so order and kinds are checked
        // together.
        for (int i = 0; i < kinds.size(); ++i) {
            QCOMPARE(back.Params[i].Kind, kinds[i]);
        }
        QCOMPARE(back.Params[1].Value.ToString(), QStringLiteral("Item.Active = 1"));
        QCOMPARE(back.Params[3].Value.ToInt(), 1);
        // An integer sent as Double arrives as a floating value.
        QCOMPARE(back.Params[5].Value.Type(), VarType::Float);
    }

    void helloKeepsPropertyOrder() {
        TWireHello hello;
        hello.Version = TWireProtocol::Version;
        // The property list is compared as a whole, so any reordering fails. The Machine value
        // adds a dash and an accented letter to test UTF-8.
        hello.Properties = {{"DriverName", "Datasnap"},
                            {"StoreID", "0"},
                            {"HostName", "127.0.0.1"},
                            {"Machine", "CAJA 1 – ñ"}};
        hello.Session = QString(64, u'a');
        const auto back = std::get<TWireHello>(TWireProtocol::Decode(TWireProtocol::Encode(hello)));
        QCOMPARE(back.Version, TWireProtocol::Version);
        QCOMPARE(back.Properties, hello.Properties);
        QCOMPARE(back.Session, hello.Session);
        // An empty session must decode as empty rather than failing the hello.
        hello.Session.clear();
        QVERIFY(std::get<TWireHello>(TWireProtocol::Decode(TWireProtocol::Encode(hello))).Session.isEmpty());

        // Fields are, in order, version, server name, error text and authenticated; a refusal
        // keeps its text and reports false.
        TWireHelloReply refused{TWireProtocol::Version, "kolm-appserver", "Unsupported protocol version 9",
                                false};
        const auto reply = std::get<TWireHelloReply>(TWireProtocol::Decode(TWireProtocol::Encode(refused)));
        QCOMPARE(reply.ErrorText, refused.ErrorText);
        QCOMPARE(reply.ServerName, refused.ServerName);
        QVERIFY(!reply.Authenticated);
        const auto accepted = std::get<TWireHelloReply>(
            TWireProtocol::Decode(TWireProtocol::Encode(TWireHelloReply{1, "s", {}, true})));
        QVERIFY(accepted.ErrorText.isEmpty());
        QVERIFY(accepted.Authenticated);
    }

    void loginMessagesRoundTrip_data() {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("carriesSession");
        QTest::newRow("ok") << "ok" << true;
        QTest::newRow("unknown user") << "unknown-user" << false;
        QTest::newRow("wrong password") << "wrong-password" << false;
        QTest::newRow("inactive") << "inactive" << false;
    }

    void loginMessagesRoundTrip() {
        QFETCH(QString, outcome);
        QFETCH(bool, carriesSession);
        // Leading and trailing spaces and non-ASCII characters must come back unchanged, so
        // nothing trims or re-encodes the credentials.
        const TWireLogin login{QStringLiteral("ADMIN ñ"), QStringLiteral(" pass\u20ac ")};
        const auto backLogin = std::get<TWireLogin>(TWireProtocol::Decode(TWireProtocol::Encode(login)));
        QCOMPARE(backLogin.Login, login.Login);
        QCOMPARE(backLogin.Password, login.Password);

        // The user, token and expiry travel only with "ok", whatever the sender filled in.
        const TWireLoginReply reply{outcome, 7, QString(64, u'f'), QStringLiteral("2026-12-13T18:00:00Z")};
        const auto back = std::get<TWireLoginReply>(TWireProtocol::Decode(TWireProtocol::Encode(reply)));
        QCOMPARE(back.Outcome, outcome);
        QCOMPARE(back.UserID, carriesSession ? 7 : 0);
        QCOMPARE(back.Session, carriesSession ? reply.Session : QString());
        QCOMPARE(back.Expires, carriesSession ? reply.Expires : QString());
    }

    void malformedLoginMessagesAreRefused_data() {
        QTest::addColumn<QByteArray>("payload");
        // Builds a raw CBOR map from key and value pairs, so a row can leave out a field or give
        // it the wrong type.
        const auto map = [](std::initializer_list<std::pair<QString, QCborValue>> AItems) {
            QCborMap m;
            for (const auto &[key, value] : AItems) {
                m.insert(key, value);
            }
            return QCborValue(m).toCbor();
        };
        QTest::newRow("login without password") << map({{"msg", "login"}, {"login", "ADMIN"}});
        QTest::newRow("login name not a text") << map({{"msg", "login"}, {"login", 5}, {"password", "x"}});
        QTest::newRow("ok without token") << map(
            {{"msg", "login-reply"}, {"outcome", "ok"}, {"userID", 1}, {"expires", "2026-01-01T00:00:00Z"}});
        // Everything an ok reply needs is present, but user 0 is still refused.
        QTest::newRow("ok with user 0") << map({{"msg", "login-reply"},
                                                {"outcome", "ok"},
                                                {"userID", 0},
                                                {"session", "x"},
                                                {"expires", "2026-01-01T00:00:00Z"}});
        QTest::newRow("authenticated not a Boolean")
            << map({{"msg", "hello-reply"}, {"version", 2}, {"authenticated", "yes"}});
        QTest::newRow("session not a text") << map({{"msg", "hello"},
                                                    {"protocol", "kolm-rpc"},
                                                    {"version", 2},
                                                    {"properties", QCborArray()},
                                                    {"session", 12}});
    }

    void malformedLoginMessagesAreRefused() {
        QFETCH(QByteArray, payload);
        QVERIFY_THROWS_EXCEPTION(EWireProtocolError, TWireProtocol::Decode(payload));
    }

    // Payloads that would expand in memory are refused before they are decoded into values; the largest
    // and deepest shapes within the limits decode. `AValue` is the OleVariant parameter's CBOR.
    void expandingPayloadsAreRefused_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("accepted");
        const auto nulls = [](qint64 ACount) {
            QByteArray out;
            QCborStreamWriter writer(&out);
            writer.startArray(quint64(ACount));
            for (qint64 i = 0; i < ACount; ++i) {
                writer.appendNull();
            }
            writer.endArray();
            return out;
        };
        const auto nested = [](int ADepth) {
            return QByteArray(ADepth, char(0x81)) + QByteArray(1, char(0xF6));
        };
        // The message map with its four keys and values, the parameter's pair, its kind and the array itself
        // are 12 values.
        QTest::newRow("values at the limit") << nulls(TWireProtocol::MaxDecodedValues - 12) << true;
        QTest::newRow("values past the limit") << nulls(TWireProtocol::MaxDecodedValues - 11) << false;
        // The map, the params array and the pair are 3 levels.
        QTest::newRow("nesting at the limit") << nested(TWireProtocol::MaxNestingDepth - 3) << true;
        QTest::newRow("nesting past the limit") << nested(TWireProtocol::MaxNestingDepth - 2) << false;
        QTest::newRow("array announcing 4 billion items") << QByteArray::fromHex("9aee6b2800f6") << false;
        QTest::newRow("indefinite arrays nested too deep")
            << QByteArray(40, char(0x9F)) + QByteArray(40, char(0xFF)) << false;
        QTest::newRow("map announcing more pairs than bytes") << QByteArray::fromHex("b90100f6f6") << false;
    }

    void expandingPayloadsAreRefused() {
        QFETCH(QByteArray, value);
        QFETCH(bool, accepted);
        // {"msg": "request", "id": 7, "command": "…", "params": [[0, value]]}
        QByteArray payload = RequestMap(QCborArray{QCborArray{0, QCborValue()}});
        const QByteArray placeholder = QByteArray::fromHex("8200f7"); // [0, undefined]
        // lastIndexOf finds the placeholder pair. at + 2 skips its array header and the kind 0
        // byte to reach the single undefined byte, which is then replaced by the row's raw value.
        const qsizetype at = payload.lastIndexOf(placeholder);
        QVERIFY(at > 0);
        payload.replace(at + 2, 1, value);
        // When accepted, a single decoded parameter is enough; the values themselves are not
        // compared.
        if (accepted) {
            const auto request = std::get<TWireRequest>(TWireProtocol::Decode(payload));
            QCOMPARE(request.Params.size(), 1);
            return;
        }
        try {
            TWireProtocol::Decode(payload);
            QFAIL("an expanding payload was decoded");
        } catch (const EWireProtocolError &error) {
            // The message prefix shows the refusal came from the decoder's malformed-input path
            // and not from another protocol error.
            QVERIFY2(error.Message().startsWith("Malformed message"), qPrintable(error.Message()));
        }
    }

    void keepAliveRoundTrips() {
        const QByteArray payload = TWireProtocol::Encode(TWireKeepAlive{});
        // Checks the raw CBOR key too, not only that Decode can read what Encode wrote.
        QCOMPARE(QCborValue::fromCbor(payload).toMap().value(QStringLiteral("msg")).toString(),
                 QStringLiteral("keep-alive"));
        QVERIFY(std::holds_alternative<TWireKeepAlive>(TWireProtocol::Decode(payload)));
    }

    void replyCarriesResultOrErrorVerbatim() {
        // Quotes, backslash escapes, CRLF and an accented letter. The comparison runs on UTF-8
        // bytes, so any rewriting of the text fails it.
        const QString businessRule = QStringLiteral("#EBusinessRuleException{\"Code\":1001,\"Data\":{\"x\":"
                                                    "\"a\\\"b\"},\"Msg\":\"El artículo no existe\r\n\"}");
        TWireReply error;
        error.ID = 3;
        error.IsError = true;
        error.ErrorText = businessRule;
        error.ErrorClassName = QStringLiteral("EBusinessRuleException");
        const auto back = std::get<TWireReply>(TWireProtocol::Decode(TWireProtocol::Encode(error)));
        QVERIFY(back.IsError);
        QVERIFY(!back.HasResult);
        QCOMPARE(back.ErrorText.toUtf8(), businessRule.toUtf8());
        QCOMPARE(back.ErrorClassName, error.ErrorClassName);

        TWireReply result;
        result.ID = 4;
        result.HasResult = true;
        result.Result = {TWireKind::String, Variant("Rojo / Grande")};
        const auto r = std::get<TWireReply>(TWireProtocol::Decode(TWireProtocol::Encode(result)));
        QVERIFY(r.HasResult && !r.IsError);
        QCOMPARE(r.Result.Kind, TWireKind::String);
        QCOMPARE(r.Result.Value.ToString(), QStringLiteral("Rojo / Grande"));

        // A reply with neither result nor error is valid, while malformedPayloads refuses one
        // carrying both.
        TWireReply none;
        none.ID = 5;
        const auto n = std::get<TWireReply>(TWireProtocol::Decode(TWireProtocol::Encode(none)));
        QVERIFY(!n.HasResult && !n.IsError);
    }

    void kindChecks_data() {
        QTest::addColumn<TWireKind>("kind");
        QTest::addColumn<Variant>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("string ok") << TWireKind::String << Variant("a") << true;
        QTest::newRow("string from int") << TWireKind::String << Variant(1) << false;
        QTest::newRow("string from null") << TWireKind::String << Variant::Null() << false;
        // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int. Together
        // with the next row this pins Integer to the 32-bit signed range.
        QTest::newRow("integer ok") << TWireKind::Integer << Variant(-2147483647 - 1) << true;
        QTest::newRow("integer too big") << TWireKind::Integer << Variant(qint64(2147483648LL)) << false;
        QTest::newRow("integer from text") << TWireKind::Integer << Variant("1") << false;
        QTest::newRow("integer from float") << TWireKind::Integer << Variant(1.5) << false;
        QTest::newRow("boolean ok") << TWireKind::Boolean << Variant(true) << true;
        QTest::newRow("boolean from int") << TWireKind::Boolean << Variant(1) << false;
        QTest::newRow("double ok") << TWireKind::Double << Variant(0.25) << true;
        QTest::newRow("double from text") << TWireKind::Double << Variant("0.25") << false;
        QTest::newRow("datetime ok") << TWireKind::DateTime << Variant::FromDateTime(1.5) << true;
        QTest::newRow("datetime from text") << TWireKind::DateTime << Variant("2024-01-01") << false;
        // OleVariant takes any value, here bytes, which String would refuse.
        QTest::newRow("olevariant anything") << TWireKind::OleVariant << Variant(QByteArray("p")) << true;
    }

    void kindChecks() {
        QFETCH(TWireKind, kind);
        QFETCH(Variant, value);
        QFETCH(bool, accepted);
        TWireRequest request;
        request.Command = QStringLiteral("TKOLMLocalServerMethods.X");
        request.Params = {{kind, value}};
        bool ok = true;
        try {
            // Encode checks each value against its declared kind and throws EWireProtocolError on
            // a mismatch, so bad requests fail before they are sent.
            TWireProtocol::Encode(request);
        } catch (const EWireProtocolError &) {
            ok = false;
        }
        QCOMPARE(ok, accepted);
    }

    void malformedPayloads_data() {
        QTest::addColumn<QByteArray>("payload");
        QCborMap hello;
        hello.insert(QStringLiteral("msg"), QStringLiteral("hello"));
        hello.insert(QStringLiteral("protocol"), QStringLiteral("http"));
        hello.insert(QStringLiteral("version"), 1);
        hello.insert(QStringLiteral("properties"), QCborArray());
        QCborMap unknown;
        unknown.insert(QStringLiteral("msg"), QStringLiteral("shutdown"));
        QCborMap noId;
        noId.insert(QStringLiteral("msg"), QStringLiteral("reply"));
        QCborMap both;
        both.insert(QStringLiteral("msg"), QStringLiteral("reply"));
        both.insert(QStringLiteral("id"), 1);
        both.insert(QStringLiteral("error"), QStringLiteral("x"));
        both.insert(QStringLiteral("result"), QCborArray{0, nullptr});
        // A valid request followed by one extra zero byte; the decoder must use up the whole
        // payload.
        QByteArray trailing = RequestMap({});
        trailing.append('\0');

        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not cbor") << QByteArray("GET / HTTP/1.1\r\n");
        // The last three bytes of a valid request are cut off.
        QTest::newRow("truncated") << RequestMap({QCborArray{0, nullptr}}).chopped(3);
        QTest::newRow("not a map") << QCborValue(QCborArray{1, 2}).toCbor();
        QTest::newRow("trailing bytes") << trailing;
        QTest::newRow("unknown message") << QCborValue(unknown).toCbor();
        QTest::newRow("reply without id") << QCborValue(noId).toCbor();
        QTest::newRow("reply with result and error") << QCborValue(both).toCbor();
        // Correct hello fields, but the protocol name is not the one the decoder accepts.
        QTest::newRow("other protocol") << QCborValue(hello).toCbor();
        QTest::newRow("param not a pair") << RequestMap({QCborArray{0}});
        // Kind 9 is outside the TWireKind values that Decode takes.
        QTest::newRow("unknown kind") << RequestMap({QCborArray{9, 1}});
        QTest::newRow("kind mismatch") << RequestMap({QCborArray{int(TWireKind::String), 12}});
        QTest::newRow("integer out of range")
            << RequestMap({QCborArray{int(TWireKind::Integer), qint64(1) << 40}});
        QTest::newRow("map as value") << RequestMap({QCborArray{0, QCborMap()}});
        // Tag 99 is not one the decoder knows; an unknown tag is refused rather than passed
        // through.
        QTest::newRow("foreign tag") << RequestMap({QCborArray{0, QCborValue(QCborTag(99), 1)}});
    }

    void malformedPayloads() {
        QFETCH(QByteArray, payload);
        QVERIFY_THROWS_EXCEPTION(EWireProtocolError, TWireProtocol::Decode(payload));
    }

    // Random damage to valid payloads and streams: a clean protocol error or a message, never a crash or
    // another kind of failure.
    void damagedInputFailsCleanly() {
        TWireRequest request;
        request.ID = 9;
        request.Command = QStringLiteral("TKOLMLocalServerMethods.GL_OpenQuery2");
        request.Params = {
            {TWireKind::OleVariant, Variant::Null()},
            {TWireKind::String, Variant("SELECT [Item].[Code] FROM Item")},
            {TWireKind::Boolean, Variant(false)},
            {TWireKind::Integer, Variant(-5)},
            {TWireKind::Double, Variant(2.5)},
            {TWireKind::DateTime, Variant::FromDateTime(45000.5)},
            {TWireKind::OleVariant, Variant(QList<Variant>{Variant::FromCurrencyRaw(15), Variant()})}};
        TWireReply reply;
        reply.ID = 9;
        reply.HasResult = true;
        reply.Result = {TWireKind::OleVariant, Variant(QByteArray(300, '\x7f'))};
        TWireHello hello{TWireProtocol::Version, {{"StoreID", "1"}, {"Machine", "CAJA"}}, QString(64, u'0')};
        const TWireLoginReply loginReply{"ok", 3, QString(64, u'1'), "2026-12-13T18:00:00Z"};
        // One seed per message type, so each decoder branch gets damaged input.
        const QList<QByteArray> seeds{
            TWireProtocol::Encode(request), TWireProtocol::Encode(reply), TWireProtocol::Encode(hello),
            TWireProtocol::Encode(TWireLogin{"ADMIN", "x"}), TWireProtocol::Encode(loginReply)};

        // A fixed seed makes every run apply the same edits, so a failure can be repeated.
        QRandomGenerator random(20241212);
        int decoded = 0;
        for (int i = 0; i < 30000; ++i) {
            QByteArray payload = seeds.at(i % seeds.size());
            const int edits = 1 + random.bounded(4);
            // Stops early once a truncation has emptied the payload, since bounded(0) has no valid
            // range.
            for (int e = 0; e < edits && !payload.isEmpty(); ++e) {
                const int pos = random.bounded(int(payload.size()));
                switch (random.bounded(4)) {
                case 0:
                    payload[pos] = char(random.bounded(256));
                    break;
                case 1:
                    payload.truncate(pos);
                    break;
                case 2:
                    payload.insert(pos, char(random.bounded(256)));
                    break;
                default:
                    // Duplicates a run of 0 to 15 bytes at pos, producing repeated headers and
                    // wrong counts.
                    payload.insert(pos, payload.mid(pos, random.bounded(16)));
                    break;
                }
            }
            // Only EWireProtocolError is caught; any other exception escapes and fails the test.
            try {
                TWireProtocol::Decode(payload);
                ++decoded;
            } catch (const EWireProtocolError &) {
            }
        }
        // At least one of the 30000 damaged payloads must be refused, showing the edits reach the
        // decoder's checks.
        QVERIFY(decoded < 30000);

        for (int i = 0; i < 2000; ++i) {
            // Random streams of 0 to 63 bytes go to a reader limited to 1 MiB. Any frame it yields
            // must stay within that limit, and bad length prefixes may only throw
            // EWireProtocolError.
            TWireFrameReader reader(1024 * 1024);
            QByteArray stream(random.bounded(64), Qt::Uninitialized);
            for (char &c : stream) {
                c = char(random.bounded(256));
            }
            try {
                reader.Append(stream);
                QByteArray frame;
                while (reader.Next(frame)) {
                    QVERIFY(frame.size() <= 1024 * 1024);
                }
            } catch (const EWireProtocolError &) {
            }
        }
    }

    void versionCheck() {
        TWireProtocol::CheckVersion(TWireProtocol::Version);
        try {
            TWireProtocol::CheckVersion(TWireProtocol::Version + 1);
            QFAIL("another version was accepted");
        } catch (const EWireProtocolError &e) {
            QVERIFY(e.Message().contains(QString::number(TWireProtocol::Version + 1)));
        }
    }

    void frameReaderSplitsAStream() {
        const QByteArray a = TWireProtocol::Frame("first");
        // An empty frame and a 70000-byte frame, whose length needs more than two bytes of prefix,
        // share the stream.
        const QByteArray b = TWireProtocol::Frame(QByteArray());
        const QByteArray c = TWireProtocol::Frame(QByteArray(70000, 'z'));
        const QByteArray stream = a + b + c + a;

        // Byte by byte and in one piece give the same frames.
        for (const int chunk : {1, 3, static_cast<int>(stream.size())}) {
            TWireFrameReader reader;
            QList<QByteArray> frames;
            for (qsizetype pos = 0; pos < stream.size(); pos += chunk) {
                reader.Append(stream.mid(pos, chunk));
                QByteArray payload;
                while (reader.Next(payload)) {
                    frames.append(payload);
                }
            }
            QCOMPARE(frames, (QList<QByteArray>{"first", QByteArray(), QByteArray(70000, 'z'), "first"}));
            // No bytes are left over once the last frame is taken.
            QCOMPARE(reader.Buffered(), 0);
        }
    }

    void frameReaderRejectsOversizedAtOnce() {
        TWireFrameReader reader(TWireProtocol::MaxHelloFrameSize);
        // "GET " read as a length is far above the hello limit: refused before any body arrives.
        QVERIFY_THROWS_EXCEPTION(EWireProtocolError, reader.Append("GET / HTTP/1.1"));

        TWireFrameReader exact(10);
        // A frame exactly at the reader's limit is accepted, so the limit is inclusive.
        exact.Append(Header(10) + QByteArray(10, 'x'));
        QByteArray payload;
        QVERIFY(exact.Next(payload));
        // Refused as soon as the length prefix arrives, without waiting for the body.
        QVERIFY_THROWS_EXCEPTION(EWireProtocolError, exact.Append(Header(11)));
        // Frame checks the same limit on the sending side.
        QVERIFY_THROWS_EXCEPTION(EWireProtocolError, TWireProtocol::Frame(QByteArray(11, 'x'), 10));
    }

    void blockingFramesOnBuffer() {
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        // The last argument is the time-out in milliseconds, as the socket test's 200 ms read
        // shows.
        TWireProtocol::WriteFrame(buffer, "one", 1000);
        TWireProtocol::WriteFrame(buffer, "two", 1000);
        // The header announces 100 bytes but only 5 follow before the end of the buffer.
        buffer.write(Header(100) + "short");
        buffer.seek(0);
        QCOMPARE(TWireProtocol::ReadFrame(buffer, 1000), QByteArray("one"));
        QCOMPARE(TWireProtocol::ReadFrame(buffer, 1000), QByteArray("two"));
        // A frame cut short by the end of the stream is a connection error, not a hang.
        QVERIFY_THROWS_EXCEPTION(EConnectionError, TWireProtocol::ReadFrame(buffer, 1000));

        QBuffer big;
        big.open(QIODevice::ReadWrite);
        big.write(Header(1000) + QByteArray(1000, 'b'));
        big.seek(0);
        // The third argument is the size limit: with 999, a 1000-byte frame is refused as a
        // protocol error, not as a connection failure.
        QVERIFY_THROWS_EXCEPTION(EWireProtocolError, TWireProtocol::ReadFrame(big, 1000, 999));
    }

    void blockingFramesOnSocket() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket *peer = server.nextPendingConnection();

        const QByteArray large(3 * 1024 * 1024, 'q');
        // A 3 MiB frame from client to peer within one thread. The next read shows it arrives
        // whole.
        TWireProtocol::WriteFrame(client, large, 5000);
        QCOMPARE(TWireProtocol::ReadFrame(*peer, 5000), large);

        // Nothing comes back: the read gives up after its time-out.
        QElapsedTimer timer;
        timer.start();
        QVERIFY_THROWS_EXCEPTION(EConnectionTimeout, TWireProtocol::ReadFrame(client, 200));
        // The lower bound allows for timer slack; the upper bound shows the read did not block far
        // past its time-out.
        QVERIFY(timer.elapsed() >= 150);
        QVERIFY(timer.elapsed() < 3000);

        // The peer goes away in the middle of a frame.
        peer->write(Header(50) + "partial");
        peer->flush();
        peer->waitForBytesWritten(1000);
        // Only 7 of the 50 announced bytes are sent before the peer disconnects, so the read must
        // end with EConnectionError.
        peer->disconnectFromHost();
        QVERIFY_THROWS_EXCEPTION(EConnectionError, TWireProtocol::ReadFrame(client, 5000));
    }

    // A frame larger than the socket buffers goes out in slices while the peer reads it: every byte must
    // arrive once and in its place.
    void largeFrameArrivesWhole() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // Seven bytes over 9 MiB, so the size is not a multiple of any power-of-two slice.
        QByteArray large(9 * 1024 * 1024 + 7, Qt::Uninitialized);
        for (qsizetype i = 0; i < large.size(); ++i) {
            // i % 251 does not repeat on power-of-two boundaries, so a slice that is shifted or
            // sent twice changes the compared bytes.
            large[i] = char(i % 251);
        }
        QString writeError;
        // Writing runs on its own thread with its own socket while this thread reads, because a
        // frame larger than the socket buffers can only finish while the peer drains it. Errors
        // are kept in writeError, since QtTest checks belong on the test thread.
        std::thread writer([&]() {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
            try {
                if (!socket.waitForConnected(5000)) {
                    throw EConnectionError(socket.errorString());
                }
                TWireProtocol::WriteFrame(socket, large, 10000);
                // A second frame after the large one shows the stream stays aligned on frame
                // boundaries.
                TWireProtocol::WriteFrame(socket, "after", 10000);
            } catch (const Exception &error) {
                writeError = error.Message();
            }
        });
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket *peer = server.nextPendingConnection();
        const QByteArray received = TWireProtocol::ReadFrame(*peer, 10000);
        const QByteArray after = TWireProtocol::ReadFrame(*peer, 10000);
        // Joined before writeError is read, so the thread's last write is visible and the captured
        // locals outlive it.
        writer.join();
        QCOMPARE(writeError, QString());
        QCOMPARE(received.size(), large.size());
        QVERIFY(received == large);
        QCOMPARE(after, QByteArray("after"));
    }
};

QTEST_GUILESS_MAIN(TestWireProtocol)
#include "tst_wireprotocol.moc"
