#ifndef NUMBERTEXT_H
#define NUMBERTEXT_H

#include <QByteArray>
#include <QtGlobal>

// Numbers as text, byte for byte as a QTextStream in its default settings
// writes them, without a stream per value.
namespace numberText {

// Room a buffer needs for any number written here.
constexpr int maxLength = 32;

// A double: six significant digits, the shorter of fixed and scientific
// notation, C locale ("0.5", "1e-07", "nan", "-inf"). Returns the end of the text.
char *writeDouble(char *out, double v);
char *writeUnsigned(char *out, quint64 v);
char *writeSigned(char *out, qint64 v);

void appendDouble(QByteArray &out, double v);
void appendUnsigned(QByteArray &out, quint64 v);
void appendSigned(QByteArray &out, qint64 v);

} // namespace numberText

#endif
