/*
 * Offers ALSA's playback PCMs as a numbered device list and runs one AlsaStream for each open
 * device. ReadDevices fills the list and remembers the PCM names by position; Open turns a device
 * number into a name through them, so it finds nothing until the list has been read. The backend
 * owns the open streams in a map keyed by handle, and Close takes them out. Write and GetStatus go
 * from the handle straight to the stream without consulting the map, so they need a handle that is
 * still open.
 */
#include "audio/output/alsa_backend.h"

#include <alsa/asoundlib.h>

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "audio/output/alsa_stream.h"

namespace {

// A description's lines in one: a card's PCMs share the first line and differ in the rest.
std::string OneLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // The search resumes at the same place, where the newline is now a comma, so it moves on to the
  // next one. "Card\nFront" becomes "Card, Front".
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) text.replace(at, 1, ", ");
  return text;
}

// ALSA allocates the hint string and the caller must free it; a hint that is absent reads as
// empty.
std::string TakeHint(void* hint, const char* id) {
  char* value = snd_device_name_get_hint(hint, id);
  std::string text = value ? value : "";
  free(value);
  return text;
}

// True when the configuration defines PCM `name`, whether or not it offers a hint.
bool ConfigDefines(const std::string& name) {
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0) return false;
  snd_config_t* node = nullptr;
  // The node belongs to the configuration tree, so only the answer is kept past the unref.
  const bool found = snd_config_search(top, ("pcm." + name).c_str(), &node) >= 0;
  snd_config_unref(top);
  return found;
}

class AlsaWaveBackend final : public IWaveBackend {
 public:
  explicit AlsaWaveBackend(AlsaLatency latency) : m_latency(latency) {}

  // Close removes the entry from the map, so each round starts again from the new first entry.
  ~AlsaWaveBackend() override {
    while (!m_open.empty()) Close(m_open.begin()->first);
  }

  MMRESULT ReadDevices(std::vector<WaveDeviceInfo>& devices) override {
    devices.clear();
    // Cleared along with the list, so after a failed read every device number is refused instead
    // of opening a PCM from the old list.
    m_names.clear();
    void** hints = nullptr;
    if (int err = snd_device_name_hint(-1, "pcm", &hints); err < 0) {
      SetWaveOutErrorDetail(snd_strerror(err));
      return WAVEOUT_ERR_FAILED;
    }
    auto listed = [&](const std::string& name) {
      return std::find_if(devices.begin(), devices.end(),
                          [&](const WaveDeviceInfo& d) { return d.id == name; });
    };
    // ALSA's own order: its configuration's PCMs, then the cards'.
    for (void** hint = hints; *hint; ++hint) {
      const std::string io = TakeHint(*hint, "IOID");
      const std::string name = TakeHint(*hint, "NAME");
      // A PCM without IOID works in both directions, so only those marked for something other than
      // output are skipped. Of entries with the same name the first stays.
      if ((!io.empty() && io != "Output") || name.empty() || listed(name) != devices.end())
        continue;
      const std::string description = OneLine(TakeHint(*hint, "DESC"));
      devices.push_back(
          {name, QString::fromUtf8(description.empty() ? name : description).toStdU16String()});
    }
    snd_device_name_free_hint(hints);
    // The default device first, also when the configuration gives it no hint.
    if (auto found = listed("default"); found != devices.end()) {
      // Moves the default to the front and keeps the order of the others: a, b, default, c becomes
      // default, a, b, c.
      std::rotate(devices.begin(), found, found + 1);
    } else if (ConfigDefines("default")) {
      const QString name = QCoreApplication::translate("waveOut", "Default ALSA output");
      devices.insert(devices.begin(), {"default", name.toStdU16String()});
    }
    // Taken after the reordering, so that a position in the returned list and in the names means
    // the same PCM.
    for (const WaveDeviceInfo& device : devices) m_names.push_back(device.id);
    return WAVEOUT_OK;
  }

  MMRESULT Open(unsigned device, const PCMWAVEFORMAT& format, WAVEOUTPROC callback,
                uintptr_t instance, HWAVEOUT* out) override {
    if (device >= m_names.size()) return WAVEOUT_ERR_BADDEVICEID;
    auto stream = std::make_unique<AlsaStream>(callback, instance);
    if (MMRESULT result =
            stream->Open(m_names[device], m_latency, format.wf.nSamplesPerSec, format.wf.nChannels);
        result != WAVEOUT_OK)
      return result;
    HWAVEOUT handle = stream->Handle();
    m_open.emplace(handle, std::move(stream));
    *out = handle;
    // Sent once the map and the caller's handle are set, so a callback that uses the handle finds
    // the device open.
    callback(handle, WOM_OPEN, instance, 0, 0);
    return WAVEOUT_OK;
  }

  MMRESULT Write(HWAVEOUT device, WAVEHDR* header) override {
    return AlsaStream::FromHandle(device)->Queue(header);
  }

  bool IsOpen(HWAVEOUT device) override { return m_open.count(device) != 0; }

  MMRESULT Close(HWAVEOUT device) override {
    // The handle must be open, since an unknown one gives an empty node. Taking the entry out
    // first makes IsOpen false while the stream closes; the node keeps the stream alive until this
    // returns.
    auto node = m_open.extract(device);
    node.mapped()->Close();
    return WAVEOUT_OK;
  }

  MMRESULT GetStatus(HWAVEOUT device, WAVEOUTSTATUS& status) override {
    AlsaStream::FromHandle(device)->Status(status);
    return WAVEOUT_OK;
  }

 private:
  AlsaLatency m_latency;
  std::vector<std::string> m_names;  // PCM names of the list as last read
  std::map<HWAVEOUT, std::unique_ptr<AlsaStream>> m_open;
};

}  // namespace

std::unique_ptr<IWaveBackend> MakeAlsaWaveBackend(AlsaLatency latency) {
  return std::make_unique<AlsaWaveBackend>(latency);
}
