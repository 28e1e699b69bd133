#include "engine/sessions.h"

#include <functional>

#include "engine/trap.h"
#include "core/numbers.h"
#include "settings/keys.h"

namespace sl {

using engine::need;
using engine::Region;

namespace {

// "<lead-in><step>\r\n\r\nERROR #<n>: <description>\r\n": the layout of the session boxes.
QString sessionBoxText(const QString& leadIn, const QString& step, const Error& e)
{
    return leadIn + step + kCrLf + kCrLf + QStringLiteral("ERROR #") + num::text(e.number()) + QStringLiteral(": ")
           + QString::fromStdString(e.description()) + kCrLf;
}

// A combo box refuses a selection outside its entries (-1, no selection, is allowed).
void selectFilter(LiveSettings& live, int index)
{
    if (index < -1 || index >= live.filters.size())
        err::raise(err::InvalidPropertyValue);
    live.filterIndex = index;
}

} // namespace

void createObjects(Env& env, automation::Factory& factory)
{
    RunState& st = env.st;
    const std::string version = st.skyVersion.toStdString();
    QString step = QStringLiteral("Creating TheSky.RASCOMTheSky");
    st.objTheSky = factory.createPlanetarium(automation::planetariumClass(version));

    // The first line of a session replaces the whole pane; it is not logged and is shown even
    // while the program is closing.
    // A backend that drives something else than the planetarium program names it.
    st.skyName = QString::fromStdString(factory.planetariumName());
    const QString teleName = QString::fromStdString(factory.telescopeName());
    env.view.replaceStatus((st.skyName.isEmpty() ? QStringLiteral("TheSky object created. (TheSky)")
                                                 : QStringLiteral("Session object created. (") + st.skyName + u')')
                           + kCrLf);
    env.view.yield();

    step = QStringLiteral("Creating TheSky.RASCOMTele");
    st.objTele = factory.createTelescope(automation::telescopeClass(version));
    env.journal.statusMsg(QStringLiteral("Telescope object created. (")
                          + (teleName.isEmpty() ? QStringLiteral("TheSky") : teleName) + u')' + kCrLf);

    step = QStringLiteral("Creating CCDSoft.Camera");
    try {
        st.objCamera = factory.createCamera(automation::kCamera);
        env.journal.statusMsg(QStringLiteral("Camera object created.") + kCrLf);
    } catch (const Error& e) {
        if (!st.trapErrors)
            throw;
        env.view.messageBox(sessionBoxText(QStringLiteral("An error occured while trying to create an object: "), step, e));
    }

    // The dome and the safety monitor, where the backend has them.
    step = QStringLiteral("Creating the dome and weather monitor");
    try {
        st.objConditions = factory.createConditions();
        if (st.objConditions)
            env.journal.statusMsg(QStringLiteral("Dome and weather object created.") + kCrLf);
    } catch (const Error& e) {
        if (!st.trapErrors)
            throw;
        env.view.messageBox(sessionBoxText(QStringLiteral("An error occured while trying to create an object: "), step, e));
    }
}

void connectObjects(Env& env)
{
    RunState& st = env.st;
    Journal& j = env.journal;
    QString step;
    // Each failing action gets its own box; the next action runs as if it had worked.
    Region act(st.trapErrors, [&](const Error& e) {
        st.errorFlag = true;
        env.view.messageBox(sessionBoxText(QStringLiteral("An error occured while trying to connect to an object: "), step, e));
    });

    step = QStringLiteral("Connecting to TheSky.");
    act([&] { need(st.objTheSky).Connect(); });
    act([&] {
        j.statusMsg((st.skyName.isEmpty() ? QStringLiteral("Connected to TheSky.")
                                          : QStringLiteral("Connected to the ") + st.skyName + u'.')
                    + kCrLf);
    });

    step = QStringLiteral("Connecting to telescope.");
    act([&] { need(st.objTele).Connect(); });
    act([&] { j.statusMsg(QStringLiteral("Connected to telescope.") + kCrLf); });

    step = QStringLiteral("Setting 'Asynchronous' property of telescope.");
    act([&] { need(st.objTele).put_Asynchronous(1); });

    step = QStringLiteral("Connecting to camera.");
    act([&] { need(st.objCamera).Connect(); });
    act([&] { j.statusMsg(QStringLiteral("Connected to camera.") + kCrLf); });

    step = QStringLiteral("Setting 'lAsynchronous' property of Camera to 1.");
    act([&] { need(st.objCamera).put_lAsynchronous(1); });
    step = QStringLiteral("Setting 'Frame' property of Camera to 1 (cdLight).");
    act([&] { need(st.objCamera).put_Frame(1); });
    step = QStringLiteral("Setting 'Series' property of Camera to 1.");
    act([&] { need(st.objCamera).put_Series(1); });

    // A list of one entry ("Default", "Error" or a single filter) leaves the camera's filter alone.
    if (env.live.filters.size() > 1)
        act([&] { need(st.objCamera).put_FilterIndexZeroBased(num::toInt16(double(env.live.filterIndex))); });
    // With subframes allowed, each exposure sets the switch itself.
    if (env.live.allowSubFrames != 1)
        act([&] { need(st.objCamera).put_Subframe(false); });

    step = QStringLiteral("Setting 'AutoSaveOn' property of Camera to 1.");
    act([&] { need(st.objCamera).put_AutoSaveOn(1); });
    step = QStringLiteral("Setting 'AutoSavePrefix' property of Camera to 'MAP'");
    act([&] { need(st.objCamera).put_AutoSavePrefix("MAP"); });
    if (env.live.autoDark == 1)
        act([&] { need(st.objCamera).put_ImageReduction(1); });

    // A dome or weather device that cannot be reached now is reported here; the object stays, and
    // counts as unsafe (not ready) for as long as it cannot be read.
    if (st.objConditions) {
        step = QStringLiteral("Connecting to the dome and weather monitor.");
        act([&] { st.objConditions->Connect(); });
        act([&] { j.statusMsg(QStringLiteral("Connected to the dome and weather monitor.") + kCrLf); });
    }

    j.statusMsg(QStringLiteral("Connections completed.") + kCrLf);
}

void disconnectObjects(Env& env)
{
    RunState& st = env.st;
    QString step;
    try {
        step = QStringLiteral("Disconnecting from TheSky.");
        need(st.objTheSky).Disconnect();
        step = QStringLiteral("Disconnecting from telescope.");
        need(st.objTele).Disconnect();
        if (st.objConditions) {
            step = QStringLiteral("Disconnecting from the dome and weather monitor.");
            st.objConditions->Disconnect();
        }
    } catch (const Error& e) {
        if (!st.trapErrors)
            throw;
        // The procedure ends here: after a failed planetarium disconnect the telescope stays connected.
        env.view.messageBox(sessionBoxText(kDisconnectFailureLeadIn, step, e));
    }
}

void releaseObjects(Env& env)
{
    RunState& st = env.st;
    st.objTheSky.reset();
    st.objTele.reset();
    st.objConditions.reset();
    need(st.objCamera).put_AutoSavePrefix("");
    st.objCamera.reset();
}

void clearFilters(Env& env)
{
    LiveSettings& live = env.live;
    const int count = live.filters.size();
    for (int i = 0; i < count; ++i)
        live.filters.removeAt(0);
    live.filterIndex = -1;
}

void loadFilters(Env& env, automation::Factory& factory)
{
    LiveSettings& live = env.live;
    std::shared_ptr<automation::Camera> camera;
    try {
        camera = factory.createCamera(automation::kCamera);
        camera->Connect();
        const std::int32_t n = camera->get_lNumberFilters();
        clearFilters(env);
        if (n == 0) {
            live.filters.append(QStringLiteral("Default"));
            selectFilter(live, 0);
        } else {
            for (std::int32_t i = 0; i < n; ++i)
                live.filters.insert(i, QString::fromStdString(camera->szFilterName(i)));
            selectFilter(live, num::toInt16(keys::read(env.store, keys::myFilter)));
        }
        camera.reset();
    } catch (const Error& e) {
        camera.reset();
        env.view.messageBox(QStringLiteral("Error loading camera filter list. Currently selected filter will be used for exposures.")
                            + kCrLf + QStringLiteral("Error #") + num::text(e.number()) + QStringLiteral(" - ")
                            + QString::fromStdString(e.description()));
        clearFilters(env);
        live.filters.append(QStringLiteral("Error"));
        live.filterIndex = 0;
    }
}

} // namespace sl
