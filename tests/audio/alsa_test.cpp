// The whole audio path on ALSA without a sound card or server: the tests' own ALSA
// configuration gives devices that record what they were given (instantly) or what they
// played (in real time).
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QString>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "alsa_config.h"
#include "audio/output/alsa_backend.h"
#include "audio/output/backends.h"
#include "audio/output/wave_backend.h"
#include "path_fixture.h"
#include "pulse_server.h"

namespace {

using Block = std::vector<char>;

Block Joined(const std::vector<Block>& blocks) {
  Block all;
  for (const Block& block : blocks) all.insert(all.end(), block.begin(), block.end());
  return all;
}

std::string Utf8(const char16_t* text) { return QString::fromUtf16(text).toStdString(); }

// Device numbers by identifier, from the list as last read.
unsigned DeviceNumber(const std::string& id) {
  WAVEOUTCAPSW caps;
  for (unsigned d = 0; waveOutGetDevCapsW(d, &caps, sizeof caps) == WAVEOUT_OK; ++d)
    if (Utf8(caps.szId) == id) return d;
  ADD_FAILURE() << "no device " << id;
  return 0;
}

class AlsaPathTest : public AudioPathTest {
 protected:
  static void SetUpTestSuite() {
    s_config = new AlsaTestConfig;
    ASSERT_TRUE(s_config->Ok());
    ASSERT_TRUE(SelectWaveBackend("alsa"));
  }
  static void TearDownTestSuite() {
    SelectWaveBackend("");
    delete s_config;
    s_config = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(waveOutGetNumDevs(), AlsaTestConfig::Devices().size());
    AudioPathTest::SetUp();
  }
  void StartOn(const std::string& id, StreamFormat format = {}) {
    m_id = id;
    Start(DeviceNumber(id), {}, format);
  }
  // Everything written was handed over; the device closes, and its file is complete.
  Block StopAndRecorded() {
    EXPECT_TRUE(SpinUntil([&] { return FreeCount(2); }, 3000));
    Stop();
    return s_config->Recorded(m_id);
  }
  WAVEOUTSTATUS Status() {
    WAVEOUTSTATUS status;
    EXPECT_EQ(waveOutGetStatus(m_context.m_hWaveOut, &status, sizeof status), WAVEOUT_OK);
    return status;
  }

  static AlsaTestConfig* s_config;
  std::string m_id;
};

AlsaTestConfig* AlsaPathTest::s_config = nullptr;

TEST_F(AlsaPathTest, DeviceListIsThePlaybackPcmsDefaultFirstNamesIntact) {
  const auto expected = AlsaTestConfig::Devices();
  for (int read = 0; read < 2; ++read) {
    ASSERT_EQ(waveOutGetNumDevs(), expected.size());
    for (unsigned d = 0; d < expected.size(); ++d) {
      WAVEOUTCAPSW caps;
      ASSERT_EQ(waveOutGetDevCapsW(d, &caps, sizeof caps), WAVEOUT_OK);
      EXPECT_EQ(Utf8(caps.szId), expected[d].name) << "device " << d;
      EXPECT_EQ(Utf8(caps.szPname), expected[d].description) << "device " << d;
    }
  }
}

// A stock configuration hints at each card's default device but not at "default" itself,
// which is still the one to offer first.
TEST(AlsaDeviceList, ADefaultWithoutAHintStillComesFirst) {
  AlsaTestConfig config(false);
  ASSERT_TRUE(config.Ok());
  const auto backend = MakeAlsaWaveBackend();
  std::vector<WaveDeviceInfo> devices;
  ASSERT_EQ(backend->ReadDevices(devices), WAVEOUT_OK);
  std::vector<std::string> ids;
  for (const WaveDeviceInfo& device : devices) ids.push_back(device.id);
  std::vector<std::string> expected;
  for (const AlsaTestDevice& device : AlsaTestConfig::Devices()) expected.push_back(device.name);
  EXPECT_EQ(ids, expected);
  ASSERT_FALSE(devices.empty());
  EXPECT_FALSE(devices[0].name.empty());
}

TEST_F(AlsaPathTest, PlaysDatagramsByteExactInOrderAndMeasuresThem) {
  StartOn("tav_file");
  std::vector<Block> blocks;
  for (uint32_t i = 0; i < 6; ++i) blocks.push_back(TestBlock(10240, 100 + i));
  // The loudest sample of the lot, a full-scale negative one, in the middle of a block.
  blocks[3][5000] = 0;
  blocks[3][5001] = static_cast<char>(0x80);
  SendPaced(blocks);
  ASSERT_TRUE(SpinUntil([&] { return FreeCount(2); }));
  const WAVEOUTSTATUS status = Status();
  EXPECT_EQ(status.dwState, WAVEOUT_STATE_PLAYING);
  EXPECT_EQ(status.bytesPlayed, 6u * 10240);
  EXPECT_EQ(status.peak, 32768u);
  EXPECT_EQ(Status().peak, 0u) << "each status starts a new measure";
  EXPECT_EQ(StopAndRecorded(), Joined(blocks));
}

TEST_F(AlsaPathTest, ShortOddEmptyAndOverlongDatagramsPlayWhatTheyCarry) {
  StartOn("tav_file");
  const Block empty, odd = TestBlock(3001, 300), whole = TestBlock(10240, 301),
                     overlong = TestBlock(12000, 302), after = TestBlock(2000, 303);
  SendPaced({empty, odd, whole, overlong, after});
  // Half a sample cannot play; an over-long datagram plays what fits in a buffer.
  const Block oddSamples(odd.begin(), odd.end() - 1);
  const Block overlongHead(overlong.begin(), overlong.begin() + 10240);
  EXPECT_EQ(StopAndRecorded(), Joined({oddSamples, whole, overlongHead, after}));
}

// A stream at its own rate and channels: a device that takes only 48 kHz plays a 48 kHz
// stream in real time, and a stereo stream plays its whole frames, the part of a frame at
// the end of a datagram left out so that the next keeps its alignment.
TEST_F(AlsaPathTest, PlaysTheStreamsOwnRateAndChannels) {
  StartOn("tav_48k", {48'000, 1});
  const Block paced = TestBlock(9'600, 500);  // 100 ms
  SendPaced({paced});
  ASSERT_TRUE(SpinUntil([&] { return FreeCount(2); }));
  SpinFor(200);
  EXPECT_EQ(StopAndRecorded(), paced);

  StartOn("tav_file", {48'000, 2});
  const Block whole = TestBlock(9'600, 501), ragged = TestBlock(4'002, 502),
              after = TestBlock(400, 503);
  SendPaced({whole, ragged, after});
  const Block raggedFrames(ragged.begin(), ragged.begin() + 4'000);
  EXPECT_EQ(StopAndRecorded(), Joined({whole, raggedFrames, after}));
}

TEST_F(AlsaPathTest, ABurstOfThreePlaysTwoDropsTheThirdThenPlaysAgain) {
  StartOn("tav_paced");
  std::vector<Block> blocks;
  for (uint32_t i = 0; i < 4; ++i) blocks.push_back(TestBlock(10240, 200 + i));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_sender.Send(m_port, blocks[i]));
  ASSERT_TRUE(SpinUntil([&] { return m_socket.received == 3; }, 1000));
  EXPECT_TRUE(FreeCount(0));
  ASSERT_TRUE(SpinUntil([&] { return FreeCount(1); }, 1000));
  SendPaced({blocks[3]});
  // Stop only once the last block has played, not just been handed over.
  ASSERT_TRUE(SpinUntil([&] { return FreeCount(2); }));
  SpinFor(200);
  EXPECT_EQ(StopAndRecorded(), Joined({blocks[0], blocks[1], blocks[3]}));
}

TEST_F(AlsaPathTest, AShortBlockStartsAtOnce) {
  StartOn("tav_paced");
  const Block last = TestBlock(2000, 350);  // shorter than the device's buffer
  SendPaced({last});
  ASSERT_TRUE(SpinUntil([&] { return FreeCount(2); }));
  // Long enough for 23 ms of sound; a device waiting for more would have played nothing.
  SpinFor(150);
  EXPECT_EQ(StopAndRecorded(), last);
}

TEST_F(AlsaPathTest, RunningDryIsCountedAndPlayingGoesOn) {
  StartOn("tav_paced");
  const Block first = TestBlock(4000, 360), second = TestBlock(4000, 361);
  SendPaced({first});
  ASSERT_TRUE(SpinUntil([&] { return FreeCount(2); }));
  SpinFor(200);
  SendPaced({second});
  ASSERT_TRUE(SpinUntil([&] { return FreeCount(2); }));
  SpinFor(200);
  const WAVEOUTSTATUS status = Status();
  EXPECT_EQ(status.dwState, WAVEOUT_STATE_PLAYING);
  EXPECT_GE(status.underruns, 1u);
  EXPECT_EQ(status.bytesPlayed, 8000u);
  EXPECT_EQ(StopAndRecorded(), Joined({first, second}));
}

TEST_F(AlsaPathTest, CloseDiscardsTheQueueAndNoNoticeFollowsIt) {
  CBuffer first, second;
  std::memcpy(first.m_payload, TestBlock(kBufferBytes, 400).data(), kBufferBytes);
  std::memcpy(second.m_payload, TestBlock(kBufferBytes, 401).data(), kBufferBytes);
  CloseWithTwoQueued(DeviceNumber("tav_paced"), first, second);
  // The device played part of the first block at most, and none of the second.
  const Block played = s_config->Recorded("tav_paced");
  EXPECT_LT(played.size(), 2 * kBufferBytes);
  EXPECT_FALSE(ContainsBytes(played, Block(second.m_payload, second.m_payload + 64)));
}

// Records the notices of a device with the flags of each completed header.
struct FlagLog {
  std::atomic<int> done{0};
  std::atomic<uint32_t> flags[2] = {0, 0};
  static void Proc(HWAVEOUT, unsigned message, uintptr_t instance, uintptr_t header, uintptr_t) {
    auto* log = reinterpret_cast<FlagLog*>(instance);
    if (message != WOM_DONE) return;
    const int n = log->done;
    if (n < 2) log->flags[n] = reinterpret_cast<WAVEHDR*>(header)->dwFlags;
    ++log->done;
  }
};

TEST_F(AlsaPathTest, AVanishedDeviceCompletesItsQueueUnplayedAndRefusesWrites) {
  FlagLog log;
  HWAVEOUT device = nullptr;
  ASSERT_EQ(waveOutOpen(&device, DeviceNumber("tav_vanish"), &TavelinWaveFormat(), FlagLog::Proc,
                        reinterpret_cast<uintptr_t>(&log), CALLBACK_FUNCTION),
            WAVEOUT_OK);
  CBuffer first, second, third;
  WriteFull(device, {&first, &second});
  ASSERT_TRUE(SpinUntil([&] { return log.done == 2; }));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(log.flags[i] & (WHDR_DONE | WHDR_DISCARDED | WHDR_INQUEUE),
              WHDR_DONE | WHDR_DISCARDED);
  WAVEOUTSTATUS status;
  ASSERT_EQ(waveOutGetStatus(device, &status, sizeof status), WAVEOUT_OK);
  EXPECT_EQ(status.dwState, WAVEOUT_STATE_GONE);
  third.m_header.dwBufferLength = kBufferBytes;
  ASSERT_EQ(waveOutPrepareHeader(device, &third.m_header, sizeof(WAVEHDR)), WAVEOUT_OK);
  const MMRESULT refused = waveOutWrite(device, &third.m_header, sizeof(WAVEHDR));
  EXPECT_EQ(refused, WAVEOUT_ERR_BADDEVICEID);
  EXPECT_NE(waveOutGetErrorText(refused).find(snd_strerror(-ENODEV)), std::string::npos)
      << waveOutGetErrorText(refused);
  EXPECT_EQ(third.m_header.dwFlags & WHDR_INQUEUE, 0u);
  EXPECT_EQ(waveOutClose(device), WAVEOUT_OK);
}

struct Refusal {
  const char* device;  // nullptr: a number past the list
  MMRESULT result;
  int alsaError;  // whose words the error text must carry; 0 for none
};

class AlsaOpenTest : public AlsaPathTest, public testing::WithParamInterface<Refusal> {};

TEST_P(AlsaOpenTest, RefusesWithAlsasOwnWords) {
  const Refusal& row = GetParam();
  NoticeLog log;
  HWAVEOUT device = nullptr;
  const unsigned number = row.device ? DeviceNumber(row.device) : 99;
  const MMRESULT result = waveOutOpen(&device, number, &TavelinWaveFormat(), NoticeLog::Proc,
                                      reinterpret_cast<uintptr_t>(&log), CALLBACK_FUNCTION);
  EXPECT_EQ(result, row.result);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(log.closed + log.done, 0);
  const std::string text = waveOutGetErrorText(result);
  if (row.alsaError) {
    EXPECT_NE(text.find(std::string(row.device) + ": " + snd_strerror(row.alsaError)),
              std::string::npos)
        << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, AlsaOpenTest,
                         testing::Values(Refusal{"tav_48k", WAVEOUT_ERR_BADFORMAT, -EINVAL},
                                         Refusal{"tav_missing", WAVEOUT_ERR_BADDEVICEID, -ENOENT},
                                         Refusal{nullptr, WAVEOUT_ERR_BADDEVICEID, 0}));

// Which backend the program takes, by the environment and whether a server answers.
struct Choice {
  const char* env;  // TAVELIN_BACKEND; nullptr: unset
  bool server;      // a PulseAudio server runs
  bool alsa;        // the ALSA devices are listed, else the server's sinks
};

class BackendChoiceTest : public testing::TestWithParam<Choice> {
 protected:
  static void SetUpTestSuite() { s_config = new AlsaTestConfig; }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
    delete s_config;
    s_config = nullptr;
    unsetenv("TAVELIN_BACKEND");
    SelectWaveBackend("");
  }

  static AlsaTestConfig* s_config;
  static PrivatePulseServer* s_server;
};

AlsaTestConfig* BackendChoiceTest::s_config = nullptr;
PrivatePulseServer* BackendChoiceTest::s_server = nullptr;

TEST_P(BackendChoiceTest, TakesAlsaWhenNoServerAnswers) {
  const Choice& row = GetParam();
  ASSERT_TRUE(s_config->Ok());
  EXPECT_TRUE(WaveBackendBuilt("alsa"));
  if (row.server) {
    if (!s_server) s_server = new PrivatePulseServer;
    ASSERT_TRUE(s_server->Pid() > 0 || s_server->Start());
  } else {
    delete s_server;
    s_server = nullptr;
    // A socket that is not there: nothing answers, and fast.
    setenv("PULSE_SERVER", "unix:/nonexistent/tavelin/native", 1);
  }
  if (row.env)
    setenv("TAVELIN_BACKEND", row.env, 1);
  else
    unsetenv("TAVELIN_BACKEND");
  // A choice made anew, as at start-up.
  SelectWaveBackend("pulse");
  SelectWaveBackend("");
  const unsigned count = waveOutGetNumDevs();
  std::vector<std::string> ids;
  WAVEOUTCAPSW caps;
  for (unsigned d = 0; d < count && waveOutGetDevCapsW(d, &caps, sizeof caps) == WAVEOUT_OK; ++d)
    ids.push_back(Utf8(caps.szId));
  std::vector<std::string> expected;
  if (row.alsa)
    for (const AlsaTestDevice& device : AlsaTestConfig::Devices()) expected.push_back(device.name);
  else if (row.server)
    for (const NullSink& sink : s_server->Sinks()) expected.push_back(sink.name);
  EXPECT_EQ(ids, expected);
}

INSTANTIATE_TEST_SUITE_P(Start, BackendChoiceTest,
                         testing::Values(Choice{nullptr, false, true}, Choice{"", false, true},
                                         Choice{"pulse", false, false},
                                         Choice{nullptr, true, false}, Choice{"alsa", true, true}),
                         [](const auto& info) {
                           const Choice& c = info.param;
                           const std::string env = !c.env ? "unset" : *c.env ? c.env : "empty";
                           return "env_" + env + (c.server ? "_server" : "_no_server");
                         });

}  // namespace
