#pragma once
// The output devices as the user and the command line name them: by number (the position
// in the list, as the dialog and setting.xml use it), by stable id, or by name.
//
// Threads: UI thread only, like the output layer's list functions.

#include <QList>
#include <QString>

struct DeviceEntry {
  QString id;    // stable identifier, e.g. the sink's own name
  QString name;  // what the user sees
};

// Reads the device list anew; a device's position is its number from now on, until the
// list is read again.
QList<DeviceEntry> ReadDeviceList();

// The number of the device `wanted` names: a device number in range, else a device whose id
// is exactly `wanted`, else one whose name is; -1 when there is none.
int FindDevice(const QList<DeviceEntry>& devices, const QString& wanted);

// The position of the device with id `id`, or -1.
int IndexOfDeviceId(const QList<DeviceEntry>& devices, const QString& id);
