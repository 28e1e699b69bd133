// The settings file as another program (or a damaged disk) may leave it: reading never crashes,
// a value written reads back in a fresh store, and the escapes of names and values round-trip.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "fuzzsupport.h"
#include "settings/inistore.h"

using namespace sl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString folder = dir.path();
    const QString app = QStringLiteral("Velmont Starloom II");
    const QByteArray input = fuzz::bytes(data, size);
    {
        QFile f(folder + u'/' + app + QStringLiteral(".ini"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(input) != input.size())
            return 0;
    }
    const QString value = QString::fromUtf8(input.left(64));
    bool problem = false;
    {
        IniSettingsStore store(folder, [&](const QString&) { problem = true; });
        (void)store.read(app, QStringLiteral("Resume"), QStringLiteral("myRetries"), QStringLiteral("3"));
        (void)store.read(app, QStringLiteral("limits"), QStringLiteral("alt-5"), QStringLiteral("-1"));
        (void)store.read(app, QStringLiteral("resume"), QStringLiteral("density"), QStringLiteral("20"));
        store.write(app, QStringLiteral("Resume"), QStringLiteral("myExposure"), value);
        SL_FUZZ_CHECK(store.read(app, QStringLiteral("Resume"), QStringLiteral("myExposure"), {}) == value,
                      "a write is seen at once");
        store.flush();
    }
    if (!problem) {
        IniSettingsStore again(folder);
        SL_FUZZ_CHECK(again.read(app, QStringLiteral("Resume"), QStringLiteral("myExposure"), {}) == value,
                      "a stored value reads back from the file");
    }
    const QString text = QString::fromUtf8(input);
    SL_FUZZ_CHECK(ini::unescapeValue(ini::escapeValue(text)) == text, "values round-trip");
    SL_FUZZ_CHECK(ini::unescapeName(ini::escapeName(text)) == text, "names round-trip");
    return 0;
}
