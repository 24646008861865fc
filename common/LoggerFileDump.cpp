#include "Logger.h"

// The dumps of a parameter list and of a dataset record belong with the dataset types that they read.

void TLoggerFile::Log(TParams *params, TLogLevel LogLevel) {
    Q_UNUSED(params);
    Q_UNUSED(LogLevel);
}

void TLoggerFile::Log(TClientDataSet *cds, TLogLevel LogLevel) {
    Q_UNUSED(cds);
    Q_UNUSED(LogLevel);
}
