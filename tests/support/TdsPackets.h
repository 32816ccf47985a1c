#pragma once

#include <QByteArray>

// Whether a stream a client sent is nothing but whole PRELOGIN packets (TDS type 0x12): no LOGIN7, nor any other
// packet, in any form. For the checks that a refused connection never carried a login.
inline bool OnlyPreloginPackets(const QByteArray &stream)
{
    qsizetype at = 0;
    while (at < stream.size()) {
        if (stream.size() - at < 8 || quint8(stream[at]) != 0x12)
            return false;
        const int length = (quint8(stream[at + 2]) << 8) | quint8(stream[at + 3]);
        if (length < 8)
            return false;
        at += length;
    }
    return at == stream.size();
}
