// Feeds the ".env" reader a configuration file.

#include <QHash>

#include "fuzz_input.h"
#include "platform/config.h"
#include "core/failure.h"

// Parses the input as a configuration text and checks two promises: the parsed map survives being
// written out and parsed again, and Config, once loaded with the same text, gives the same values.
// Config is state of the whole process and one process runs many inputs, so a loaded text is
// unloaded before the run ends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray file = fuzz::bytes(data, size);
    const QHash<QString, QString> map = Config::parse(file);

    // Each key and value written back on a line of its own, the value quoted, reads the same.
    QByteArray written;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString& key = it.key();
        fuzz::expect(!key.isEmpty() && key == key.trimmed(), "a key is a trimmed text");
        fuzz::expect(!key.contains(u'=') && !key.startsWith(u'#'), "a key holds no = nor #");
        fuzz::expect(!key.contains(u'\n') && !it.value().contains(u'\n'), "one line per key");
        written += key.toUtf8() + "=\"" + it.value().toUtf8() + "\"\n";
    }
    fuzz::expect(Config::parse(written) == map, "written back, the file reads the same");

    bool loaded = false;
    try {
        Config::loadFromText(file);
        loaded = true;
    } catch (const Failure&) {
    }
    // Text without any entry still loads: "# x" is accepted and gives no values, while "\n \n" is
    // refused.
    fuzz::expect(loaded == !file.trimmed().isEmpty(), "only an empty file is refused");
    if (loaded) {
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            fuzz::expect(Config::get(it.key()) == it.value(), "a loaded key gives its value");
        Config::unload();
    }
    return 0;
}
