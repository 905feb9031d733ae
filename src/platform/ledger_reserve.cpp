#include "platform/ledger_reserve.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

}  // namespace

bool LedgerReserve::fill() {
    QFile file(_path);
    // Unbuffered: a write the disk refuses must say so here, not in a later flush.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered, kOwnerOnly)) return false;
    const qint64 before = file.size();
    if (before >= kBytes) return true;
    if (!file.seek(before)) return false;
    // Zeros written, not a file grown by truncation: a sparse file would hold no room at all.
    const QByteArray zeros(64 * 1024, '\0');
    for (qint64 size = before; size < kBytes;) {
        const qint64 written =
            file.write(zeros.constData(), std::min<qint64>(zeros.size(), kBytes - size));
        if (written <= 0) {
            // Whole or not at all: on a disk that has less room than this, what little there is
            // must stay for the ledger itself.
            file.resize(before);
            return false;
        }
        size += written;
    }
    return true;
}

bool LedgerReserve::release() {
    QFile file(_path);
    const qint64 kept = kMarkBlock + kJournalBytes;
    if (file.size() <= kept) return false;
    return file.resize(kept);
}

std::optional<LedgerReserve::Lost> LedgerReserve::readMark() const {
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray block = file.read(kMarkBlock);
    const qsizetype end = block.indexOf('\0');
    if (end >= 0) block.truncate(end);
    const QJsonObject mark = QJsonDocument::fromJson(block).object();
    const QDateTime since =
        QDateTime::fromMSecsSinceEpoch(mark.value(QStringLiteral("lost_since")).toInteger(-1));
    if (mark.isEmpty() || since.toMSecsSinceEpoch() < 0) return std::nullopt;
    Lost lost{since, {}};
    for (const QJsonValue& account : mark.value(QStringLiteral("accounts")).toArray()) {
        const QJsonArray pair = account.toArray();
        lost.accounts.append(LedgerAccount{pair.at(0).toString(), pair.at(1).toString()});
    }
    return lost;
}

bool LedgerReserve::writeMark(const Lost& lost) {
    QJsonArray accounts;
    for (const LedgerAccount& account : lost.accounts)
        accounts.append(QJsonArray{account.companyId, account.userId});
    const QByteArray text =
        QJsonDocument(QJsonObject{
                          {QStringLiteral("lost_since"), lost.since.toMSecsSinceEpoch()},
                          {QStringLiteral("accounts"), accounts},
                      })
            .toJson(QJsonDocument::Compact);
    // A mark that does not fit would be read as none; a thousand accounts on one PC are not met.
    if (text.size() >= kMarkBlock) return false;
    return _writeBlock(text + QByteArray(kMarkBlock - text.size(), '\0'));
}

void LedgerReserve::clearMark() {
    if (QFileInfo::exists(_path)) _writeBlock(QByteArray(kMarkBlock, '\0'));
}

bool LedgerReserve::writeJournal(const QByteArray& text) {
    // Ended by a zero; the rest of an older, longer one is never read.
    if (text.size() >= kJournalBytes || QFileInfo(_path).size() < kMarkBlock + kJournalBytes)
        return false;
    return _writeBlock(text + '\0', kMarkBlock);
}

QByteArray LedgerReserve::readJournal() const {
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(kMarkBlock)) return {};
    QByteArray text = file.read(kJournalBytes);
    const qsizetype end = text.indexOf('\0');
    if (end >= 0) text.truncate(end);
    return text;
}

void LedgerReserve::clearJournal() {
    if (QFileInfo(_path).size() > kMarkBlock) _writeBlock(QByteArray(1, '\0'), kMarkBlock);
}

bool LedgerReserve::_writeBlock(const QByteArray& block, qint64 at) {
    QFile file(_path);
    // Over blocks that are already there: no new room is asked of a full disk.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered, kOwnerOnly)) return false;
    return file.seek(at) && file.write(block) == block.size();
}
