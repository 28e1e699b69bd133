#pragma once
// What a device says, read from the client without waiting: whether it is connected, its words on
// a request, its answer to a request, the site of a mount, a switch chosen. Shared by the session's
// device parts (which wait on the link for what they ask) and the equipment dialog's probe (which
// never waits, and looks again at its next tick).
#include <QString>

#include "automation/indi/indiclient.h"
#include "automation/sky/skycoords.h"

namespace sl::automation::indi {

// A number member of a property; def when it has none (or there is no property).
double numberOf(const Property& p, const QString& element, double def = 0);
double numberOf(const Property* p, const QString& element, double def = 0);

// A CONNECTION property that says connected: CONNECT on, and Ok.
bool isConnected(const Property* connection);
bool deviceConnected(const Client& c, const QString& device);

// The device's latest message; empty when it has said none.
QString lastMessage(const Client& c, const QString& device);
// The driver's words on p: the message of its latest definition or update, else the device's
// latest message.
QString saidBy(const Client& c, const Property& p);

// The device's answer to a request sent when the client's counter stood at sent: an update of the
// property after it that is not Busy (with busyAnswers, any update). Null while there is none.
const Property* answerTo(const Client& c, const QString& device, const QString& name, quint64 sent,
                         bool busyAnswers = false);

// The site a mount's GEOGRAPHIC_COORD gives (INDI's longitude of 0 to 360 east made -180 to 180).
sky::Site siteOf(const Property& geo);

// Sets element of a switch vector of the device On, unless it is On already (or the device does
// not have it).
void chooseSwitch(Client& c, const QString& device, const QString& name, const QString& element);

} // namespace sl::automation::indi
