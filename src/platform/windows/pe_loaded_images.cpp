// The loaded images on Windows: the process's modules with their CodeView identity, through the
// Win32 core. A PE image's build id holds its CodeView GUID and age and its time stamp, as the
// crash filter writes it into records (win32/modules.h), so a record and a live list agree.

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <vector>

#include "platform/loaded_images.h"
#include "platform/windows/win32/modules.h"

namespace {

LoadedImage imageOf(const win32::ModuleInfo& module) {
    LoadedImage image;
    image.codeFile = QString::fromStdWString(win32::withoutHome(
        module.path, QDir::toNativeSeparators(QDir::homePath()).toStdWString()));
    image.address = quintptr(module.base);
    image.size = module.size;
    image.isProgram = module.isProgram;
    if (module.codeView) {
        const win32::RecordedId id =
            win32::recordBuildId(module.codeView->guid, module.codeView->age, module.timeDateStamp);
        image.buildId = QByteArray(reinterpret_cast<const char*>(id.data()), qsizetype(id.size()));
    }
    return image;
}

}  // namespace

QList<LoadedImage> loadedImages() {
    static QMutex mutex;
    static QList<LoadedImage> cached;
    static std::vector<void*> cachedBases;
    // The load addresses alone are cheap to ask: the list is read again only when they changed.
    std::vector<void*> bases(512);
    const std::size_t count = win32::moduleBases(bases.data(), bases.size());
    bases.resize(std::min(count, bases.size()));
    QMutexLocker lock(&mutex);
    if (cached.isEmpty() || bases != cachedBases) {
        QList<LoadedImage> images;
        for (const win32::ModuleInfo& module : win32::listModules()) images.append(imageOf(module));
        cached = std::move(images);
        cachedBases = std::move(bases);
    }
    return cached;
}
