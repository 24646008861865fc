#pragma once

#include "PhysicalInventoryService.h"
#include "WireProtocol.h"

#include <QList>
#include <QString>
#include <QStringView>

class TAppServerStorage;

/// The server methods of `TKOLMLocalServerMethods`: the 16 that the client calls and
/// `POS_SaveInventoryMovement`, through which other systems post stock movements; their signatures (the
/// parameter kinds after `RID`, the result kind) and their bodies on a worker's storage.
class TMethodDispatcher {
public:
    struct TSignature {
        QString Name;
        QList<TWireKind> Params; ///< after `RID`
        bool HasResult = false;
        TWireKind Result = TWireKind::OleVariant;
    };

    /// The method of that name (after the "TKOLMLocalServerMethods." prefix), or nullptr.
    static const TSignature *Find(QStringView AMethod);
    static const QList<TSignature> &Methods();

    /// Checks a request against its method's signature: the command text, the number of parameters and
    /// each parameter's kind. Raises `EWireProtocolError` with a clear text; returns the signature and
    /// the method name.
    static const TSignature &Check(const TWireRequest &ARequest);

    /// Runs a checked request and returns its reply (result or the error text of the raised exception).
    /// A method may take a large parameter out of `ARequest` once it has read it: the save document's text
    /// is released as soon as its tables are decoded.
    static TWireReply Execute(TWireRequest &ARequest, TAppServerStorage &AStorage,
                              const TCallerInfo &ACaller);
};
