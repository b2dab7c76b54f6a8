#ifndef BOOKFILE_H
#define BOOKFILE_H

#include <QByteArray>
#include <QString>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

// The book file as a file, without any widget: opening it for reading
// without ever waiting, telling whether it changed on disk, and replacing
// its content so that the file stays the same file.
namespace BookFile {

// What the file was when it was read or last written.
struct Stamp
{
    bool valid = false;
    bool symlink = false; // the path itself was a symbolic link
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modified = 0; // nanoseconds since the epoch
};

enum class OpenResult { Opened, CannotOpen, Empty, TooLarge };

// Opens the path for reading when it names a regular file of at most
// maxSize bytes (a FIFO or a device is refused at once, never waited on)
// and records its stamp. errorString tells why it could not be opened.
OpenResult openForReading(const QString &path, qint64 maxSize, QFile &file, Stamp *stamp,
                          QString *errorString);

// The path's stamp now; an invalid one when nothing is there.
Stamp stampOf(const QString &path);

// True when the path no longer names the file of the stamp, as it was then
// (another file, a new size or modification time, or a symbolic link that
// was not there).
bool changedSince(const QString &path, const Stamp &stamp);

struct WriteResult
{
    enum Status {
        Written,
        CannotOpen, // nothing was written
        Failed, // the file holds its old content again
        Damaged, // the old content is only in safetyCopy
    };
    Status status = Written;
    QString errorString;
    QString safetyCopy;
};

// Replaces the file's content with bytes, through symbolic links. Where it
// can keep the file's owner, group, mode, ACL and extended attributes, a new
// file takes its place by a rename (the file holds the old content or the
// new, whenever the program stops); where it cannot (hard links, an owner it
// cannot give, a folder it cannot write, a mount point) the content is
// written over the file itself, after a safety copy of the old content that
// lasts until the new content is on the disk.
WriteResult write(const QString &path, const QByteArray &bytes);

} // namespace BookFile

#endif // BOOKFILE_H
