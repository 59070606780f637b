/*
 * Copies the output layer's devices into a list whose positions are the device numbers, and looks
 * devices up in it. A result is only good for the list it was searched in, as a later reading may
 * number the devices differently.
 */
#include "app/device_list.h"

#include <algorithm>

#include "audio/output/waveout.h"

QList<DeviceEntry> ReadDeviceList() {
  // One entry per device number, even for a device whose name cannot be read, so that
  // positions stay device numbers.
  QList<DeviceEntry> devices;
  const unsigned count = waveOutGetNumDevs();
  for (unsigned device = 0; device < count; ++device) {
    WAVEOUTCAPSW caps;
    waveOutGetDevCapsW(device, &caps, sizeof caps);
    devices.append({QString::fromUtf16(caps.szId), QString::fromUtf16(caps.szPname)});
  }
  return devices;
}

int FindDevice(const QList<DeviceEntry>& devices, const QString& wanted) {
  const bool digits = !wanted.isEmpty() && std::all_of(wanted.begin(), wanted.end(), [](QChar c) {
    return c >= u'0' && c <= u'9';
  });
  if (digits) {
    bool ok = false;
    const qsizetype number = wanted.toLongLong(&ok);
    // A number out of range is not an error yet: with three devices, "7" goes on to be tried as an
    // id and then as a name.
    if (ok && number < devices.size()) return static_cast<int>(number);
  }
  const int byId = IndexOfDeviceId(devices, wanted);
  if (byId >= 0) return byId;
  // Names need not be unique; the first device with the name wins.
  const auto byName = std::find_if(devices.begin(), devices.end(),
                                   [&](const DeviceEntry& d) { return d.name == wanted; });
  return byName == devices.end() ? -1 : static_cast<int>(byName - devices.begin());
}

int IndexOfDeviceId(const QList<DeviceEntry>& devices, const QString& id) {
  const auto it = std::find_if(devices.begin(), devices.end(),
                               [&](const DeviceEntry& d) { return d.id == id; });
  return it == devices.end() ? -1 : static_cast<int>(it - devices.begin());
}
