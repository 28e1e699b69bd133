#pragma once
// Points the INDI bench's mount at the field rich in Tycho-2 stars that stands highest now
// (richfield.h), for tests whose one image must solve whatever the hour: the sky at a fixed
// azimuth and altitude is too thin to solve at some hours.
#include <QCoreApplication>
#include <QElapsedTimer>

#include "automation/automation.h"
#include "automation/indi/indifactory.h"
#include "benchclient.h"
#include "richfield.h"

namespace benchsupport {

// The azimuth and altitude it went to, or false when the slew failed or took more than a minute.
inline bool pointAtRichField(const QString& dir, const QString& imageFolder, double* azOut = nullptr,
                             double* altOut = nullptr)
{
    double az = 0, alt = 0;
    richFieldNow(az, alt);
    sl::automation::indi::IndiFactory f(configFor(dir, imageFolder));
    auto tele = f.createTelescope(sl::automation::kTele6);
    tele->Connect();
    tele->SlewToAzAlt(az, alt, "");
    QElapsedTimer t;
    t.start();
    while (tele->IsSlewComplete() == 0) {
        if (t.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents();
    }
    if (azOut)
        *azOut = az;
    if (altOut)
        *altOut = alt;
    return tele->GetLastSlewError() == 0;
}

} // namespace benchsupport
