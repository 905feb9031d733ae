// Feeds the translation lookup a key, "{}" arguments and a translation file. Input: the key, a
// line of arguments separated by tabs, then the file.

#include <QJsonObject>

#include "fuzz_input.h"
#include "platform/localization.h"

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// The packaged catalogue, read once like the program reads it.
Localization& packaged() {
    static Localization* localization = [] {
        qInstallMessageHandler(quiet);  // a missing key is a warning for every run
        return new Localization(nullptr);
    }();
    return *localization;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray file = fuzz::bytes(data, size);
    const QString key = QString::fromUtf8(fuzz::takeLine(file));
    const QByteArray argLine = fuzz::takeLine(file);
    const QStringList args =
        argLine.isEmpty() ? QStringList() : QString::fromUtf8(argLine).split(u'\t');

    const QJsonObject catalog = Localization::parseCatalog(file);
    bool found = false;
    const QString text = Localization::lookup(catalog, key, &found);
    if (!found) fuzz::expect(text == key, "a missing key shows as itself");
    if (catalog.value(key).isString())
        fuzz::expect(found && text == catalog.value(key).toString(), "a top-level entry wins");

    fuzz::expect(Localization::fill(text, {}) == text, "no arguments leave the text alone");
    const QString filled = Localization::fill(text, args);
    bool plainArgs = true;
    for (const QString& arg : args)
        plainArgs = plainArgs && !arg.isEmpty() && !arg.contains(u'{') && !arg.contains(u'}');
    if (plainArgs) {
        const qsizetype placeholders = text.count(QStringLiteral("{}"));
        const qsizetype left = std::max<qsizetype>(0, placeholders - args.size());
        fuzz::expect(filled.count(QStringLiteral("{}")) == left,
                     "each argument fills one placeholder and makes none");
    }

    packaged().translate(key, args);
    return 0;
}
