// The portable half of the loaded images; listing them is per system
// (platform/<system>/*_loaded_images.cpp).

#include "platform/loaded_images.h"

#include <QDir>
#include <algorithm>

QString LoadedImage::debugId() const {
    QByteArray bytes = buildId.left(16);
    if (bytes.isEmpty()) return {};
    // Pads a shorter id with zeros, since the swaps and slices below need all 16 bytes.
    bytes.append(QByteArray(16 - bytes.size(), '\0'));
    // The first three fields of the GUID are stored little-endian in the id.
    std::reverse(bytes.begin(), bytes.begin() + 4);
    // An id starting 01 02 03 04 05 06 07 08 comes out as 04030201-0605-0807, with the remaining
    // bytes in their own order.
    std::reverse(bytes.begin() + 4, bytes.begin() + 6);
    std::reverse(bytes.begin() + 6, bytes.begin() + 8);
    const QString hex = QString::fromLatin1(bytes.toHex());
    return hex.left(8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) +
           u'-' + hex.mid(20);
}

// The pointer refers into `images`, so it holds only while that list lives unchanged.
const LoadedImage* imageAt(const QList<LoadedImage>& images, quintptr address) {
    for (const LoadedImage& image : images)
        if (image.contains(address)) return &image;
    return nullptr;
}

QString withoutHomeFolder(const QString& path) {
    const QString home = QDir::homePath();
    // The added slash keeps /home/me from matching /home/me2/lib.so; the size test leaves paths
    // alone when the home folder is "/".
    if (home.size() > 1 && (path == home || path.startsWith(home + u'/')))
        return u'~' + path.mid(home.size());
    return path;
}
