#pragma once
// What the INDI backend needs to know: the one server it talks to, the device names, where the
// images go and how they are solved. Read from the settings store's "INDI" section.
#include <QString>
#include <functional>

#include "automation/solver/platesolver.h"

namespace sl::automation::indi {

// What a run does with the mount's own pointing model: each mapped position added to it (add),
// the model emptied at the start of the run and built from the night's positions (new), or a
// plain sync as on a mount that keeps none (off).
enum class MountModelMode { Add, New, Off };
QString mountModelModeText(MountModelMode mode);  // "add", "new", "off"

struct IndiConfig {
    QString host = QStringLiteral("localhost");
    quint16 port = 7624;
    QString mount = QStringLiteral("Telescope Simulator");
    QString camera = QStringLiteral("CCD Simulator");
    QString filterWheel;   // empty: no filter wheel
    QString imageFolder;   // empty: the application-data folder + "Starloom/indi-images"
    solver::SolveOptions solve;  // program, index configuration, processor limit, radius, tolerance
    solver::SolverKind solver = solver::SolverKind::InProcess;  // astrometry.net's library here, or solve-field
    int connectTimeout = 15;     // seconds for the server and each device to answer
    int commandTimeout = 10;     // seconds for a sync or a switch to be confirmed
    int pollWaitMs = 20;         // a poll with nothing new waits this long for the server
    bool refraction = true;      // azimuth and altitude are where the tube points (refracted)
    QString dome;                // empty: no dome
    QString weather;             // empty: no weather station (safety monitor)
    bool domeFollows = true;     // the dome follows the mount (its own slaving, or moved by us)
    int reconnectFor = 600;      // seconds a lost server or device is sought again before the run fails
    bool filesWhenLocal = true;  // a server on this machine: the camera writes the image files (false: BLOBs)
    MountModelMode mountModel = MountModelMode::Add;
    QString mountModelProblem;   // why a stored MountModel was not used (said at the start of a run)
};

// True for a host on this machine (localhost, 127.x.x.x, ::1): the camera can write its images
// into the image folder itself.
bool isLoopbackHost(const QString& host);

// "HOST:PORT", "HOST" or "[IPv6]:PORT". False (with a reason) for anything else.
bool parseServer(const QString& text, QString& host, quint16& port, QString* why = nullptr);

// The configuration from the settings store: read(key, default) returns the stored text.
// Unusable values fall back to the defaults; problems are listed in *problems.
IndiConfig readIndiConfig(const std::function<QString(const QString& key, const QString& def)>& read,
                          QStringList* problems = nullptr);

// The image folder in effect.
QString effectiveImageFolder(const IndiConfig& cfg);

} // namespace sl::automation::indi
