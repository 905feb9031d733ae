/*
 * Builds the JSON description of one loaded image. The name, address and size go in for each
 * image; the build id is then parsed back into GUID, age and time stamp, and the ids made from
 * those are added.
 */
#include "platform/windows/pe_debug_image.h"

#include <QFileInfo>
#include <string_view>

#include "platform/windows/win32/modules.h"

QJsonObject peDebugImage(const LoadedImage& image) {
    QJsonObject object{{QStringLiteral("type"), QStringLiteral("pe")},
                       {QStringLiteral("code_file"), image.codeFile},
                       {QStringLiteral("image_addr"),
                        QStringLiteral("0x") + QString::number(image.address, 16)},
                       {QStringLiteral("image_size"), qint64(image.size)}};
    const std::optional<win32::RecordedIdentity> identity = win32::parseRecordBuildId(
        std::string_view(image.buildId.constData(), std::size_t(image.buildId.size())));
    // An image whose build id does not parse is still listed, with no ids and no debug file.
    if (!identity) return object;
    object.insert(QStringLiteral("debug_id"),
                  QString::fromStdString(win32::sentryDebugId(identity->guid, identity->age)));
    // The size is narrowed to 32 bits, the width a PE header gives it.
    object.insert(QStringLiteral("code_id"), QString::fromStdString(win32::sentryCodeId(
                                                 identity->timeDateStamp, quint32(image.size))));
    // The debug file is named after its image (varo-printer.pdb beside varo-printer.exe), as
    // the linker and the system's symbol server name them.
    object.insert(QStringLiteral("debug_file"),
                  QFileInfo(QString(image.codeFile).replace(u'\\', u'/')).completeBaseName() +
                      QStringLiteral(".pdb"));
    return object;
}

QJsonObject sentryDebugImage(const LoadedImage& image) {
    return peDebugImage(image);
}
