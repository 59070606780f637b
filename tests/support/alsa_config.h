#pragma once
// An ALSA configuration of the tests' own, so that playback needs no sound card: devices
// that write what they are given into files (`file` over `null`, instantly) and devices
// that play in real time and record what they played (an external PCM of the tests').
// Every device records into a file of its own in a temporary folder.

#include <string>
#include <vector>

struct AlsaTestDevice {
  std::string name;         // the PCM's name, the device's identifier
  std::string description;  // the name a user sees, as the layer shows it
};

class AlsaTestConfig {
 public:
  // Writes the configuration and makes it the one this process reads (ALSA_CONFIG_PATH);
  // call before the first ALSA call. Ok() tells whether it could. With `hintedDefault`
  // false the default device has no hint, as a stock configuration's has none.
  explicit AlsaTestConfig(bool hintedDefault = true);
  ~AlsaTestConfig();
  AlsaTestConfig(const AlsaTestConfig&) = delete;
  AlsaTestConfig& operator=(const AlsaTestConfig&) = delete;

  bool Ok() const { return m_ok; }
  // The playback devices a listing must show, in order.
  static std::vector<AlsaTestDevice> Devices();
  // What device `name` recorded since it was last opened, without silence (see
  // WithoutSilence).
  std::vector<char> Recorded(const std::string& name) const;
  // The file of device `name` of the given kind: "raw" is what it recorded, whole;
  // "timeline" dates it (real-time devices only; see alsa_paced_pcm.cpp).
  std::string File(const std::string& name, const std::string& kind) const;

 private:
  std::string m_dir;
  bool m_ok = false;
};
