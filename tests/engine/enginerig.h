#pragma once
// One engine set-up for the tests: a fake window, an in-memory settings store, the fake
// automation and journal folders in a temporary directory. trapErrors is on, as start-up sets it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/env.h"
#include "support/fakeautomation.h"
#include "support/fakerunview.h"

namespace sl::test {

struct EngineRig {
    FakeRunView view;
    MemorySettingsStore store;
    EnvHolder holder{view, store};
    Env& env = holder.env();
    RunState& st = env.st;
    FakeAutomation fake;
    QTemporaryDir dir;

    EngineRig()
    {
        st.trapErrors = true;
        const QString folder = QDir::toNativeSeparators(dir.path() + QStringLiteral("/"));
        st.logFolder = folder;
        st.csvFolder = folder;
        st.unmappedFolder = folder;
    }

    // The three objects, as a connected session holds them; the calls list starts empty.
    void holdObjects()
    {
        st.objTheSky = fake.createPlanetarium(automation::kTheSky6);
        st.objTele = fake.createTelescope(automation::kTele6);
        st.objCamera = fake.createCamera(automation::kCamera);
        fake.calls.clear();
    }

    // A journal file's whole text; empty when it does not exist.
    QString file(const char* name) const
    {
        QFile f(dir.path() + QStringLiteral("/") + QString::fromLatin1(name));
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLatin1(f.readAll());
    }
    bool fileExists(const char* name) const { return QFile::exists(dir.path() + QStringLiteral("/") + QString::fromLatin1(name)); }
};

// The error pane's text for one error: the text, CR LF and the separator line.
inline QString paneEntry(const QString& text) { return text + QStringLiteral("\r\n") + QString(35, u'-') + QStringLiteral("\r\n"); }

} // namespace sl::test
