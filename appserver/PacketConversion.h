#pragma once

#include "QueryResult.h"
#include "SaveDocument.h"

#include <QByteArray>

/// Conversions between the server's rows and the client dataset's data packets.
namespace TPacketConversion {
/// The data packet of a statement's result: its fields and rows, every row unmodified.
QByteArray Encode(const TQueryResult &AResult);
/// The current rows of a data packet (inserted, modified and unmodified; deleted ones are left out).
/// Raises `EDataPacketError` on a malformed packet.
TSaveTable Decode(const QString &AKey, const QByteArray &APacket);
} // namespace TPacketConversion
