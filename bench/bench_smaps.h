#pragma once
// Where a process's resident memory is: the kernel's own account (/proc/self/smaps) by mapping,
// so that a memory figure beside its floor can say which libraries and how much heap make the
// difference. Qt and the C library alone, as bench_blank links no more.

#include <malloc.h>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <utility>
#include <vector>

namespace bench {

struct ResidentMap {
    double anonMb = 0;             // heap, thread stacks, anonymous mappings
    double filesMb = 0;            // mapped files: libraries, fonts, caches
    double heapInUseMb = 0;        // of the heap, what malloc has handed out
    double heapFreeMb = 0;         // and what it keeps unused
    QMap<QString, double> byFile;  // file name (not its folder) -> MB resident

    // The mapped files with the most resident, as a JSON object of the top `count`.
    QByteArray topFilesJson(int count) const {
        std::vector<std::pair<double, QString>> files;
        for (auto it = byFile.cbegin(); it != byFile.cend(); ++it)
            files.emplace_back(it.value(), it.key());
        std::sort(files.rbegin(), files.rend());
        QStringList entries;
        for (int i = 0; i < count && i < int(files.size()); ++i)
            entries
                << QStringLiteral("\"%1\": %2").arg(files[i].second).arg(files[i].first, 0, 'f', 2);
        return "{" + entries.join(QStringLiteral(", ")).toUtf8() + "}";
    }

    // The fields of a bench's JSON line: "rss_anon_mb", "rss_files_mb", the heap's two, and
    // "rss_files" with every mapped file of more than 0.1 MB.
    QByteArray jsonFields() const {
        int count = 0;
        for (double mb : byFile) count += mb > 0.1 ? 1 : 0;
        return QStringLiteral(
                   "\"rss_anon_mb\": %1, \"rss_files_mb\": %2, \"heap_in_use_mb\": %3, "
                   "\"heap_free_mb\": %4, \"rss_files\": ")
                   .arg(anonMb, 0, 'f', 2)
                   .arg(filesMb, 0, 'f', 2)
                   .arg(heapInUseMb, 0, 'f', 2)
                   .arg(heapFreeMb, 0, 'f', 2)
                   .toUtf8() +
               topFilesJson(count);
    }
};

inline ResidentMap residentMap() {
    ResidentMap map;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) return map;
    QString file;  // of the mapping the lines below belong to; empty when anonymous
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            // "start-end perms offset dev inode [path]"
            const QByteArray path = fields.size() > 5 ? fields[5] : QByteArray();
            file = path.startsWith('/') ? QFileInfo(QString::fromUtf8(path)).fileName() : QString();
        } else if (fields.size() >= 2 && fields[0] == "Rss:") {
            const double mb = fields[1].toDouble() / 1024;
            if (file.isEmpty()) {
                map.anonMb += mb;
            } else {
                map.filesMb += mb;
                map.byFile[file] += mb;
            }
        }
    }
    const struct mallinfo2 heap = mallinfo2();
    map.heapInUseMb = (heap.uordblks + heap.hblkhd) / 1048576.0;
    map.heapFreeMb = heap.fordblks / 1048576.0;
    return map;
}

}  // namespace bench
