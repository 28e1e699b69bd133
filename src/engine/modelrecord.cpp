#include "engine/modelrecord.h"

#include <QDir>

#include "core/paths.h"
#include "core/runobserver.h"
#include "engine/mapping.h"
#include "model/modelfile.h"
#include "settings/keys.h"

namespace sl {

namespace {

bool canRecord(const RunState& st) { return !st.csvFolder.isEmpty() && QDir(st.csvFolder).exists(); }

void readAzAlt(RunState& st, MountReading& m)
{
    try {
        st.objTele->GetAzAlt();
        const double az = st.objTele->get_dAz(), alt = st.objTele->get_dAlt();
        m.az = az;
        m.alt = alt;
    } catch (const Error&) {
        // RA/Dec alone still make a record; the fit then needs the site and the time.
    }
}

// The mount's own word on its pier side and kind, read with its place: the side belongs to the
// RA/Dec just read (a mount that flips does so only on a slew).
void readMountSelf(RunState& st, MountReading& m)
{
    try {
        m.pierSide = model::normalPierSide(QString::fromStdString(st.objTele->pierSide()));
        m.mountType = model::normalMount(QString::fromStdString(st.objTele->mountType()));
    } catch (const Error&) {
        // The record then takes the image's card and the user's choice, as for a mount that says nothing.
    }
}

// The mount that took the position: the kind its driver shows; else a German equatorial one
// when the record has a pier side; else the mount the user chose in the points list dialog
// (stored once chosen); else unknown.
QString mountOfRecord(Env& env, const model::ModelRecord& r, const MountReading& m)
{
    if (!m.mountType.isEmpty())
        return m.mountType;
    if (!r.pierSide.isEmpty())
        return QStringLiteral("equatorial");
    return model::normalMount(keys::read(env.store, keys::planMount, QString()));
}

void pierSidesDisagree(Env& env, const model::ModelRecord& r, const QString& mountSide)
{
    try {
        env.journal.writeLog(QStringLiteral("    Img #%1: the mount says its telescope is %2 of the pier, the image's "
                                            "PIERSIDE card %3; the pointing-model record takes the mount's (%2).")
                                 .arg(r.imgNumber.isEmpty() ? QStringLiteral("?") : r.imgNumber, mountSide.toLower(),
                                      r.pierSide.toLower())
                             + kCrLf);
    } catch (const Error&) {
        // A log that cannot be written loses the note, not the record.
    }
}

} // namespace

MountReading readMountBeforeSync(Env& env)
{
    RunState& st = env.st;
    MountReading m;
    if (!canRecord(st) || !st.objTele)
        return m;
    try {
        const double ra = st.objTele->get_dRA(), dec = st.objTele->get_dDec();
        m.ra = ra;
        m.dec = dec;
    } catch (const Error&) {
        return m;
    }
    readAzAlt(st, m);
    readMountSelf(st, m);
    return m;
}

bool recordSolvedPosition(Env& env, automation::Factory& factory, const SolvedPosition& pos)
{
    RunState& st = env.st;
    if (!canRecord(st))
        return false;
    const QString path = st.csvFolder + QString::fromLatin1(model::kModelFile);
    model::ModelRecord r;
    r.mapNum = pos.mapNum;
    r.northAngle = pos.northAngle;
    r.mapped = pos.mapped;
    r.run = st.runId;
    try {
        // The image: its file tells its size; the centre of the chip is the centre of the image
        // (image coordinates count from the first pixel's corner).
        std::shared_ptr<automation::Image> image = factory.createImage(automation::kImage);
        if (!image)
            return false;
        image->AttachToActive();
        const QString file = QString::fromStdString(image->get_Path());
        if (auto n = imageNumberFromPath(file))
            r.imgNumber = *n;
        const std::optional<model::ImageFacts> facts = model::readImageFacts(file);
        double width = 0, height = 0;
        if (facts) {
            width = facts->width;
            height = facts->height;
            r.utc = facts->middle();
            r.siteLatitude = facts->latitude;
            r.siteLongitude = facts->longitude;
            r.siteElevation = facts->elevation;
            r.pierSide = facts->pierSide;
        } else if (st.objCamera) {
            width = st.objCamera->get_WidthInPixels();
            height = st.objCamera->get_HeightInPixels();
        }
        if (width <= 0 || height <= 0)
            return false;
        const std::vector<double> centre = image->XYToRADec(width / 2.0, height / 2.0);
        image.reset();
        if (centre.size() < 2)
            return false;
        r.solvedRA = centre[0];
        r.solvedDec = centre[1];

        // The mount: as read before AutoMap, else as it reads now (nothing synced it).
        MountReading m = pos.mount;
        if (!m.ra || !m.dec) {
            if (!st.objTele || pos.synced)
                return false;
            m = {};
            readAzAlt(st, m);
            st.objTele->GetRaDec();
            m.ra = st.objTele->get_dRA();
            m.dec = st.objTele->get_dDec();
            readMountSelf(st, m);
        }
        r.mountRA = *m.ra;
        r.mountDec = *m.dec;
        r.mountAz = m.az;
        r.mountAlt = m.alt;
        if (!r.utc.isValid())
            r.utc = env.view.now().toUTC();
        // The pier side the mount says, read with its RA/Dec, before the image's PIERSIDE card
        // (which many cameras do not write); where both are there and differ, the log says which
        // the record took (the file has no room for a note).
        if (!m.pierSide.isEmpty()) {
            if (!r.pierSide.isEmpty() && r.pierSide != m.pierSide)
                pierSidesDisagree(env, r, m.pierSide);
            r.pierSide = m.pierSide;
        }
        r.mount = mountOfRecord(env, r, m);
        model::appendRecord(path, r);
    } catch (const Error&) {
        return false;
    }
    notifyObservers(st, [&](RunObserver& o) { o.positionSolved(path); });
    return true;
}

} // namespace sl
