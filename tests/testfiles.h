#ifndef TESTFILES_H
#define TESTFILES_H

// The file helpers that the tests, the benchmark and the fuzzer share. Apart
// from testsupport.h, so that a program built without Qt Test can use them.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace TestSupport {

// Writes the bytes over the file; false unless every one of them got there.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// The file's bytes; none when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes that text mode writes for text with line feeds: CR LF on
// Windows.
inline QByteArray inTextMode(QByteArray bytes)
{
#ifdef Q_OS_WIN
    bytes.replace("\n", "\r\n");
#endif
    return bytes;
}

} // namespace TestSupport

#endif // TESTFILES_H
