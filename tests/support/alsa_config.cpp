/*
 * Sets up playback devices that need no hardware and reads back what they were given. The
 * constructor makes a temporary folder, writes an ALSA configuration into it and points
 * ALSA_CONFIG_PATH there. File builds the paths both for the configuration and for Recorded, so
 * the two agree on where a device records. The destructor removes the folder with the recordings,
 * so they must be read before that.
 */
#include "alsa_config.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "monitor_recorder.h"

// Names and descriptions repeat those in the constructor's text, so a change to one needs the same
// change in the other.
std::vector<AlsaTestDevice> AlsaTestConfig::Devices() {
  // The default device comes first though it is defined after the others; a description
  // of two lines shows as one; the capture-only one is left out.
  return {{"default", "Tavelin ALSA Default"},     {"tav_file", "Tavelin ALSA File"},
          {"tav_paced", "テスト出力 ALSA 実時間"}, {"tav_48k", "Tavelin 48 kHz only"},
          {"tav_vanish", "Tavelin Vanishing"},     {"tav_lines", "First line, Second line"},
          {"tav_missing", "Tavelin Missing Slave"}};
}

AlsaTestConfig::AlsaTestConfig(bool hintedDefault) {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder would land in the root directory.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavelin-alsa-XXXXXX";
  // mkdtemp fills in the X's in place. On failure m_dir stays empty, which tells the destructor
  // there is nothing to remove, and Ok() stays false.
  if (!mkdtemp(pattern.data())) return;
  m_dir = pattern;
  const std::string config = m_dir + "/asound.conf";
  std::ofstream out(config);
  auto file = [&](const std::string& name) {
    return " type file slave.pcm { type null } file \"" + File(name, "raw") + "\" format raw\n";
  };
  auto paced = [&](const std::string& name, const std::string& extra = "") {
    return " type tavelin_paced file \"" + File(name, "raw") + "\" " + extra + "\n";
  };
  out << "pcm_type.tavelin_paced { lib \"" << TAVELIN_PACED_PCM_LIB << "\" }\n"
      << "pcm.tav_file {\n"
      << file("tav_file") << " hint.description \"Tavelin ALSA File\"\n}\n"
      << "pcm.tav_paced {\n"
      << paced("tav_paced", "timeline \"" + File("tav_paced", "timeline") + "\"")
      << " hint.description \"テスト出力 ALSA 実時間\"\n}\n"
      << "pcm.!default {\n"
      << file("default") << (hintedDefault ? " hint.description \"Tavelin ALSA Default\"\n" : "")
      << "}\n"
      << "pcm.tav_48k {\n"
      << paced("tav_48k", "rate 48000") << " hint.description \"Tavelin 48 kHz only\"\n}\n"
      << "pcm.tav_vanish {\n"
      << paced("tav_vanish", "vanish_after 3000") << " hint.description \"Tavelin Vanishing\"\n}\n"
      << "pcm.tav_lines {\n type null\n hint.description \"First line\nSecond line\"\n}\n"
      << "pcm.tav_missing {\n type file slave.pcm \"no_such_pcm\" file \"" << m_dir
      << "/missing.raw\"\n hint.description \"Tavelin Missing Slave\"\n}\n"
      << "namehint.pcm.tav_mic \"tav_mic|Tavelin Microphone|IOIDInput\"\n";
  // Closing flushes the stream, so a late write error still shows in good() below.
  out.close();
  m_ok = out.good() && setenv("ALSA_CONFIG_PATH", config.c_str(), 1) == 0;
}

AlsaTestConfig::~AlsaTestConfig() {
  if (m_dir.empty()) return;
  // With an error code remove_all reports failure without a filesystem exception, which must not
  // leave a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_dir, ignored);
}

std::string AlsaTestConfig::File(const std::string& name, const std::string& kind) const {
  return m_dir + "/" + name + "." + kind;
}

std::vector<char> AlsaTestConfig::Recorded(const std::string& name) const {
  // A device that was not opened has no file; the stream then yields nothing and the range is
  // empty.
  std::ifstream in(File(name, "raw"), std::ios::binary);
  return WithoutSilence({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}
