/*
 * qDebug puts the blank between text and value; noquote keeps the text unquoted.
 */
#include "debuglog.h"

#include <QDebug>

void debugLog(const char* text, uint64_t value) {
    qDebug().noquote() << text << value;
}
