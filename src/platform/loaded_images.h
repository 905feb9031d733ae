#pragma once
// The binaries mapped into this process (the program and its shared libraries), with the build
// id that lets a symbol server find each one's debug file.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

struct LoadedImage {
    QString codeFile;  // full path; the user's home folder written as "~"
    quintptr address = 0;
    quint64 size = 0;
    QByteArray buildId;  // raw bytes of the GNU build id note; empty when the file has none
    bool isProgram = false;

    bool contains(quintptr at) const { return at >= address && at - address < size; }
    // Sentry's identifier of an ELF build id: its first 16 bytes as a little-endian GUID.
    QString debugId() const;
    QString codeId() const { return QString::fromLatin1(buildId.toHex()); }
};

// Read again only after a library was loaded or unloaded; otherwise a copy of the last list.
QList<LoadedImage> loadedImages();

// The image as Sentry's debug_meta lists it, in the terms of this system's binaries (an ELF build
// id on Linux, a PE's CodeView record on Windows).
QJsonObject sentryDebugImage(const LoadedImage& image);

// The image holding `address`, or null.
const LoadedImage* imageAt(const QList<LoadedImage>& images, quintptr address);

// `path` with the user's home folder written as "~", so reports name no user.
QString withoutHomeFolder(const QString& path);
