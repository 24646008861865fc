#pragma once

#include "Exception.h"

/// The dataset layer's error: unknown fields, wrong states, bad values, unreadable filters.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EDatabaseError"); }
};

/// A data packet or its ZIP archive that cannot be read.
class EDataPacketError : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
    QString ClassName() const override { return QStringLiteral("EDataPacketError"); }
};

/// A filter text that cannot be parsed or evaluated.
class EFilterError : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
    QString ClassName() const override { return QStringLiteral("EFilterError"); }
};

/// A key looked up in a list or dictionary that does not hold it ("Item not found").
class EListError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("EListError"); }
};
