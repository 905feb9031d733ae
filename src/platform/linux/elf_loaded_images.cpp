// The loaded images on Linux: the loader's list (dl_iterate_phdr) and each ELF file's GNU build
// id note.

#include <elf.h>
#include <link.h>

#include <QFileInfo>
#include <QSysInfo>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/loaded_images.h"

namespace {

// Handed to collect() through the loader's untyped data pointer. The images stand in the loader's
// order, and the list being empty is how collect() recognises the program.
struct Collected {
    QList<LoadedImage> images;
};

// Reads the notes from the mapped segments in memory, not from the file on disk. Gives a copy of
// the first GNU build id's raw bytes, or an empty array when no segment holds one.
QByteArray buildIdOf(const dl_phdr_info* info) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE) continue;
        const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
        const unsigned char* end = at + header.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            // Name and descriptor are each padded to four bytes in the segment: a 5-byte name
            // takes (5 + 3) & ~3 = 8. The sizes in the note itself leave the padding out.
            const size_t nameSize = (note->n_namesz + 3) & ~size_t(3);
            const size_t descSize = (note->n_descsz + 3) & ~size_t(3);
            const unsigned char* name = at + sizeof(ElfW(Nhdr));
            const unsigned char* desc = name + nameSize;
            // A note that would run past its segment ends the walk of that segment only; the next
            // one is still searched.
            if (desc + note->n_descsz > end) break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0)
                return QByteArray(reinterpret_cast<const char*>(desc), int(note->n_descsz));
            at = desc + descSize;
        }
    }
    return {};
}

// Called by dl_iterate_phdr once per loaded object. It returns 0 even for an object it skips,
// because any other value would end the walk.
int collect(dl_phdr_info* info, size_t, void* data) {
    auto* collected = static_cast<Collected*>(data);
    // The span runs from the lowest to the highest loaded byte, gaps included: segments at 0 (size
    // 0x1000) and 0x3000 (size 0x500) give 0x3500. Without a loadable segment high stays 0 and the
    // object is skipped.
    quintptr low = ~quintptr(0);
    quintptr high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        low = std::min<quintptr>(low, header.p_vaddr);
        high = std::max<quintptr>(high, header.p_vaddr + header.p_memsz);
    }
    if (high <= low) return 0;
    // The first entry is the program itself, which the loader lists without a name.
    const bool isProgram = collected->images.isEmpty();
    QString path = isProgram ? QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()
                             : QString::fromLocal8Bit(info->dlpi_name);
    if (path.isEmpty()) return 0;  // the kernel's vDSO: no file to hold symbols for
    LoadedImage image;
    image.codeFile = withoutHomeFolder(path);
    // Segment addresses are relative to the load base, so the base is added to get the address in
    // this process.
    image.address = info->dlpi_addr + low;
    image.size = high - low;
    image.buildId = buildIdOf(info);
    image.isProgram = isProgram;
    collected->images.append(std::move(image));
    return 0;
}

}  // namespace

// May be called from several threads: the mutex guards the cached list and its counters. The list
// is rebuilt only when it is empty or a counter has changed.
QList<LoadedImage> loadedImages() {
    static QMutex mutex;
    static QList<LoadedImage> cached;
    static quint64 cachedAdds = 0;
    static quint64 cachedSubs = 0;
    // The loader counts loads and unloads; the first entry reports both counters.
    struct Counters {
        quint64 adds = 0;
        quint64 subs = 0;
    } counters;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* data) {
            auto* c = static_cast<Counters*>(data);
            // The loader passes the size of the structure it filled; a shorter one has no
            // counters, and both then stay 0.
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
                c->adds = info->dlpi_adds;
                c->subs = info->dlpi_subs;
            }
            // Not 0, so the walk stops after the first entry.
            return 1;
        },
        &counters);
    QMutexLocker lock(&mutex);
    // The counters were read before this walk. A library loaded in between leaves the older counts
    // stored, so the next call walks again.
    if (cached.isEmpty() || counters.adds != cachedAdds || counters.subs != cachedSubs) {
        Collected collected;
        dl_iterate_phdr(&collect, &collected);
        cached = std::move(collected.images);
        cachedAdds = counters.adds;
        cachedSubs = counters.subs;
    }
    return cached;
}

// The address goes out as a hexadecimal string (4096 becomes 0x1000), the size as a JSON number.
QJsonObject sentryDebugImage(const LoadedImage& image) {
    return {{QStringLiteral("type"), QStringLiteral("elf")},
            {QStringLiteral("code_file"), image.codeFile},
            {QStringLiteral("debug_id"), image.debugId()},
            {QStringLiteral("code_id"), image.codeId()},
            {QStringLiteral("image_addr"), QStringLiteral("0x") + QString::number(image.address, 16)},
            {QStringLiteral("image_size"), qint64(image.size)},
            {QStringLiteral("arch"), QSysInfo::buildCpuArchitecture()}};
}
