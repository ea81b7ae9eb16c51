// The channel's frame and CDB bytes, and the exchange's retries, timing, probing and status
// words, against scripted ports.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "apdu_chain.h"
#include "cmd_device.h"
#include "device_access.h"
#include "device_channel.h"
#include "scripted_platform.h"
#include "status_words.h"

namespace {

using scripted::Bytes;
using scripted::Frame;

// The send and fetch CDBs are ten bytes each and differ only in their second byte, 01 for send and
// 02 for fetch.
const Bytes kSendCdb = {0xFE, 0x01, 0x47, 0x4D, 0x43, 0x41, 0x50, 0x49, 0x44, 0x46};
const Bytes kFetchCdb = {0xFE, 0x02, 0x47, 0x4D, 0x43, 0x41, 0x50, 0x49, 0x44, 0x46};

class Exchange : public ::testing::Test {
 protected:
  // Each test starts from cleared scripted state, a port that answers INQUIRY as a token, and a
  // channel adopted by manager_, which access_ is built over; g_lastSW is process-wide, so it is
  // reset to SW_SUCCESS.
  void SetUp() override {
    scripted::Reset();
    port_ = &scripted::PortAt("/dev/sg9");
    port_->inquiry = scripted::TokenInquiry();
    channel_ = new vel::CdeviceChannel("/dev/sg9");
    manager_.Adopt(channel_);
    ASSERT_EQ(channel_->Open(), 0);
    vel::g_lastSW = vel::SW_SUCCESS;
  }

  // Answers queued for the next data-in pass-throughs.
  void Answer(const Bytes& raw) { port_->answers.push_back({vel::platform::kPassThroughOk, raw}); }

  // Goes through access_, which refuses channels manager_ does not hold, as the stray-channel test
  // shows.
  int Transmit(vel::Capdu* capdu, std::int32_t* sw) { return access_.TransmitApdu(channel_, capdu, sw); }

  scripted::Port* port_ = nullptr;
  vel::CdeviceManager manager_;
  vel::CdeviceAccess access_{&manager_};
  vel::CdeviceChannel* channel_ = nullptr;
};

TEST_F(Exchange, SendFramesTheCommandIntoTheVendorCdb) {
  const Bytes command = {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
  // A send is one data-out pass-through whose payload is 0x12, the command length as two
  // big-endian bytes, then the command, so seven command bytes travel as ten; nothing is written
  // to the port directly.
  ASSERT_EQ(channel_->Send(command.data(), 7), 0);
  ASSERT_EQ(port_->calls.size(), 1u);
  EXPECT_EQ(port_->calls[0].cdb, kSendCdb);
  EXPECT_EQ(port_->calls[0].direction, vel::platform::DataDirection::kOut);
  EXPECT_EQ(port_->calls[0].data_out, (Bytes{0x12, 0x00, 0x07, 0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(port_->writes.empty());
}

TEST_F(Exchange, ReceiveUnframesThePayload) {
  // The header says 4 payload bytes, so only AA BB 90 00 is copied and length becomes 4; the fetch
  // asks for the full 64-byte capacity.
  Answer({0x12, 0x00, 0x04, 0xAA, 0xBB, 0x90, 0x00});
  std::uint8_t buffer[64];
  std::int32_t length = sizeof(buffer);
  ASSERT_EQ(channel_->Receive(buffer, &length), 0);
  EXPECT_EQ(port_->calls.back().cdb, kFetchCdb);
  EXPECT_EQ(port_->calls.back().length, 64u) << "transfer length is the capacity";
  ASSERT_EQ(length, 4);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0xAA, 0xBB, 0x90, 0x00}));
}

TEST_F(Exchange, ReceiveRejectsBadFrames) {
  struct Case {
    const char* label;
    Bytes raw;
  } cases[] = {
      {"all zero, as from a port that has not answered", Bytes(16, 0x00)},
      {"wrong marker", {0x13, 0x00, 0x02, 0x90, 0x00}},
      {"length beyond the bytes received", {0x12, 0x00, 0x09, 0x90, 0x00}},
      {"length beyond the capacity", Bytes(64, 0x12)},
      {"header cut short", {0x12, 0x00}},
  };
  for (const Case& c : cases) {
    Answer(c.raw);
    std::uint8_t buffer[32];
    std::memset(buffer, 0x5A, sizeof(buffer));
    std::int32_t length = 32;
    EXPECT_EQ(channel_->Receive(buffer, &length), vel::kReceiveBadFrame) << c.label;
    EXPECT_EQ(length, 32) << c.label;
    EXPECT_EQ(buffer[0], 0x5A) << c.label << ": nothing copied";
  }
}

TEST_F(Exchange, UnopenedChannelDoesNoIo) {
  vel::CdeviceChannel closed("/dev/sg8");
  // A channel that was never opened refuses Send with 1 without opening its port.
  const Bytes command = {0x80, 0x50, 0, 0, 0, 0, 8};
  EXPECT_EQ(closed.Send(command.data(), 7), 1);
  EXPECT_EQ(scripted::PortAt("/dev/sg8").calls.size(), 0u);
  EXPECT_EQ(scripted::PortAt("/dev/sg8").opens, 0);
}

TEST_F(Exchange, ProbeResults) {
  struct Case {
    const char* label;
    Bytes inquiry;
    int expected;
  } cases[] = {
      {"removable disk", scripted::TokenInquiry(), vel::kProbeAnswers},
      {"CD-ROM", [] { Bytes b = scripted::TokenInquiry(); b[0] = 0x05; return b; }(), vel::kProbeAnswers},
      {"tape", [] { Bytes b = scripted::TokenInquiry(); b[0] = 0x01; return b; }(), vel::kProbeWrongType},
      {"fixed disk", [] { Bytes b = scripted::TokenInquiry(); b[1] = 0x00; return b; }(), vel::kProbeNotRemovable},
      {"no identity", [] { Bytes b = scripted::TokenInquiry(); b[8] = 0x00; return b; }(), vel::kProbeNoIdentity},
      {"inquiry fails", {}, vel::kProbeFailed},
  };
  for (const Case& c : cases) {
    port_->inquiry = c.inquiry;
    EXPECT_EQ(channel_->Probe(), c.expected) << c.label;
  }
  // The last probe's INQUIRY moves 36 bytes.
  EXPECT_EQ(port_->calls.back().cdb, (Bytes{0x12, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(port_->calls.back().length, 36u);
}

TEST_F(Exchange, SuccessWaitsTheFixedDelayOnce) {
  // A successful exchange sleeps 4 ms once, between send and fetch; GenRandom(4) goes out as the
  // extended case2 command with Le 00 00 04.
  Answer(Frame({0x01, 0x02, 0x03, 0x04, 0x90, 0x00}));
  std::unique_ptr<vel::Capdu> capdu(vel::cmd::GenRandom(4));
  std::int32_t sw = 0;
  ASSERT_EQ(Transmit(capdu.get(), &sw), vel::kTransmitOk);
  EXPECT_EQ(sw, 0x9000);
  EXPECT_EQ(scripted::Sleeps(), (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(port_->calls[0].data_out, (Bytes{0x12, 0x00, 0x07, 0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x04}));
}

TEST_F(Exchange, TokenStatusWordIsNotATransportFailure) {
  // A status word from the token is still a completed exchange: TransmitApdu returns kTransmitOk
  // and leaves 0x6983 in *sw for the caller to judge.
  Answer(Frame({0x69, 0x83}));
  std::unique_ptr<vel::Capdu> capdu(vel::cmd::GenRandom(8));
  std::int32_t sw = 0;
  EXPECT_EQ(Transmit(capdu.get(), &sw), vel::kTransmitOk);
  EXPECT_EQ(sw, 0x6983);
}

TEST_F(Exchange, OneByteAnswerIsABadResponse) {
  // A framed answer with one payload byte fails ParseResponse and is reported as
  // kTransmitBadResponse with the SW_BAD_RESPONSE pseudo status.
  Answer(Frame({0x90}));
  std::unique_ptr<vel::Capdu> capdu(vel::cmd::GenRandom(8));
  std::int32_t sw = 0;
  EXPECT_EQ(Transmit(capdu.get(), &sw), vel::kTransmitBadResponse);
  EXPECT_EQ(sw, vel::SW_BAD_RESPONSE);
}

TEST_F(Exchange, InvalidCommandIsNeverSent) {
  // Le 65537 fails to encode, so no pass-through is made at all.
  std::unique_ptr<vel::Capdu> capdu(vel::cmd::GenRandom(65537));
  std::int32_t sw = 0;
  EXPECT_EQ(Transmit(capdu.get(), &sw), vel::kTransmitEncodeFailed);
  EXPECT_EQ(sw, vel::SW_ENCODE_FAILED);
  EXPECT_TRUE(port_->calls.empty());
}

TEST_F(Exchange, RetriesThreeReadsPerAttemptThenSucceeds) {
  // First attempt: three unanswered reads; the device still answers INQUIRY; second attempt works.
  for (int i = 0; i < 3; ++i) Answer(Bytes(8, 0x00));
  Answer(Frame({0x90, 0x00}));
  std::unique_ptr<vel::Capdu> capdu(vel::cmd::GetDevInfo());
  std::int32_t sw = 0;
  ASSERT_EQ(Transmit(capdu.get(), &sw), vel::kTransmitOk);
  EXPECT_EQ(sw, 0x9000);
  EXPECT_EQ(scripted::Sleeps(), (std::vector<std::uint32_t>{4, 200, 4}));
  int sends = 0;
  for (const auto& call : port_->calls) sends += call.cdb == kSendCdb;
  EXPECT_EQ(sends, 2) << "the whole command is sent again";
}

TEST_F(Exchange, FiveFailedAttemptsLeaveTheLastPseudoStatus) {
  // No answers are queued, so every fetch moves no data: five attempts of three fetches make 15,
  // with one 4 ms wait per attempt and 200 ms between attempts.
  std::unique_ptr<vel::Capdu> capdu(vel::cmd::GetDevInfo());
  std::int32_t sw = 0;
  EXPECT_EQ(Transmit(capdu.get(), &sw), vel::kTransmitAllAttemptsFailed);
  EXPECT_EQ(sw, vel::SW_NO_RESPONSE);
  int fetches = 0;
  for (const auto& call : port_->calls) fetches += call.cdb == kFetchCdb;
  EXPECT_EQ(fetches, 15);
  // A fetch that moves no data counts as a failed pass-through; a SCSI channel has no serial path
  // to fall back to, so no settle delay follows.
  const std::vector<std::uint32_t> attempt = {4};
  std::vector<std::uint32_t> expected;
  for (int i = 0; i < 5; ++i) {
    if (i > 0) expected.push_back(200);
    expected.insert(expected.end(), attempt.begin(), attempt.end());
  }
  EXPECT_EQ(scripted::Sleeps(), expected);
  EXPECT_EQ(channel_->State(), vel::DEV_NEW) << "a device that still answers INQUIRY is not marked";
}

TEST_F(Exchange, SilentDeviceIsClosedAndMarkedRemoved) {
  // With INQUIRY also failing, the device is treated as gone: the channel is closed and marked
  // DEV_REMOVED, and SW_SEND_FAILED is reported.
  port_->inquiry.clear();
  std::unique_ptr<vel::Capdu> capdu(vel::cmd::GetDevInfo());
  std::int32_t sw = 0;
  EXPECT_EQ(Transmit(capdu.get(), &sw), vel::kTransmitDeviceGone);
  EXPECT_EQ(sw, vel::SW_SEND_FAILED);
  EXPECT_EQ(channel_->State(), vel::DEV_REMOVED);
  EXPECT_FALSE(channel_->IsOpen());
  EXPECT_EQ(Transmit(capdu.get(), &sw), vel::kTransmitDeviceGone) << "a closed channel cannot send";
  EXPECT_EQ(sw, vel::SW_SEND_FAILED);
}

TEST_F(Exchange, ChannelOutsideTheListIsRefused) {
  // Same path as the fixture's channel but never adopted: a matching path is not enough, and both
  // TransmitApdu and TransmitRaw refuse it.
  vel::CdeviceChannel stray("/dev/sg9");
  std::unique_ptr<vel::Capdu> capdu(vel::cmd::GetDevInfo());
  std::int32_t sw = 0;
  EXPECT_EQ(access_.TransmitApdu(&stray, capdu.get(), &sw), vel::kTransmitDeviceGone);
  EXPECT_EQ(sw, vel::SW_SEND_FAILED);
  std::uint8_t out[16];
  std::int32_t out_length = sizeof(out);
  const Bytes raw = {0x80, 0x50, 0, 0, 0, 0, 8};
  EXPECT_EQ(access_.TransmitRaw(&stray, raw.data(), 7, out, &out_length), vel::kRawNoDevice);
}

TEST_F(Exchange, SerialChannelWritesBareCommandsAndWaitsLonger) {
  scripted::Port& serial = scripted::PortAt("/dev/ttyUSB0");
  // Every pass-through to this port is rejected, so the channel writes the bare seven-byte command
  // with no frame and reads the framed answer back, waiting 600 ms and then 100 ms instead of the
  // single 4 ms; INQUIRY fails too, so Probe reports kProbeFailed.
  serial.serial = true;
  serial.reads.push_back(Frame({0xAB, 0x90, 0x00}));
  auto* channel = new vel::CdeviceChannel("/dev/ttyUSB0");
  channel->SetType(vel::platform::kChannelSerial);
  manager_.Adopt(channel);
  ASSERT_EQ(channel->Open(), 0);
  std::unique_ptr<vel::Capdu> capdu(vel::cmd::GenRandom(1));
  std::int32_t sw = 0;
  ASSERT_EQ(access_.TransmitApdu(channel, capdu.get(), &sw), vel::kTransmitOk);
  EXPECT_EQ(sw, 0x9000);
  ASSERT_EQ(serial.writes.size(), 1u);
  EXPECT_EQ(serial.writes[0], (Bytes{0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(scripted::Sleeps(), (std::vector<std::uint32_t>{600, 100}));
  EXPECT_EQ(channel->Probe(), vel::kProbeFailed);
}

// When the pass-through fails, only a serial channel falls back to bare writes and reads; a SCSI
// channel reports the failure, so that command bytes never reach an sg node as a raw write (the
// kernel would read them as a request header and a SCSI command of the caller's making).
TEST(ChannelKinds, OnlySerialChannelsFallBackToBareWritesAndReads) {
  struct Case {
    const char* label;
    vel::platform::ChannelType type;
    bool falls_back;
  } cases[] = {
      {"SCSI", vel::platform::kChannelScsi, false},
      {"serial", vel::platform::kChannelSerial, true},
  };
  for (const Case& c : cases) {
    scripted::Reset();  // no channel of an earlier case is still open on it
    scripted::Port& port = scripted::PortAt("/dev/sg3");
    port.serial = true;  // every pass-through fails
    port.reads.push_back(Frame({0x90, 0x00}));
    // The channel lives on the stack and is not adopted, since Send and Receive are called on it
    // directly, without the access layer.
    vel::CdeviceChannel channel("/dev/sg3");
    channel.SetType(c.type);
    ASSERT_EQ(channel.Open(), 0);
    const Bytes command = {0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08};
    EXPECT_EQ(channel.Send(command.data(), 7), c.falls_back ? 0 : 1) << c.label;
    EXPECT_EQ(port.writes.size(), c.falls_back ? 1u : 0u) << c.label;
    std::uint8_t answer[16];
    std::int32_t length = sizeof(answer);
    EXPECT_EQ(channel.Receive(answer, &length), c.falls_back ? vel::kReceiveOk : vel::kReceiveFailed) << c.label;
    EXPECT_EQ(port.reads.size(), c.falls_back ? 0u : 1u) << c.label << ": the port was read only when serial";
  }
}

TEST_F(Exchange, RawExchangeReturnsTheUnparsedAnswer) {
  // The raw path strips only the transport frame: the status bytes 6A 82 stay in out with the
  // data, and g_lastSW keeps its earlier 0x1234 since the answer is not parsed.
  Answer(Frame({0x01, 0x02, 0x6A, 0x82}));
  const Bytes command = {0x80, 0xCA, 0x00, 0x00};
  std::uint8_t out[16];
  std::int32_t out_length = sizeof(out);
  vel::g_lastSW = 0x1234;
  ASSERT_EQ(access_.TransmitRaw(channel_, command.data(), 4, out, &out_length), vel::kRawOk);
  EXPECT_EQ(Bytes(out, out + out_length), (Bytes{0x01, 0x02, 0x6A, 0x82}));
  EXPECT_EQ(vel::g_lastSW, 0x1234);
  EXPECT_EQ(port_->calls[0].data_out, (Bytes{0x12, 0x00, 0x04, 0x80, 0xCA, 0x00, 0x00}));
}

// The chain goes through the process-wide access object, so this fixture uses the global manager.
TEST(Chaining, BodyOf384BytesTravelsAsTwoPieces) {
  scripted::Reset();
  scripted::Port& port = scripted::PortAt("/dev/sg7");
  port.inquiry = scripted::TokenInquiry();
  // Three 90 00 answers: one for the opening command and one per 192-byte piece.
  for (int i = 0; i < 3; ++i) port.answers.push_back({vel::platform::kPassThroughOk, Frame({0x90, 0x00})});
  auto* channel = new vel::CdeviceChannel("/dev/sg7");
  vel::DeviceManager().Adopt(channel);
  ASSERT_EQ(channel->Open(), 0);

  vel::Capdu opening(vel::APDU_EXT_CASE3, 0x80, 0x3A, 0x00, 0x01, "ImportCertificate");
  const Bytes header = {0x00, 0x10};
  opening.SetData(header.data(), 2);
  Bytes body(384);
  // Each body byte holds its index modulo 256, so a misplaced piece shows in the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i);
  // The chain sets CLA 0x90 on the opening command and on every piece but the last, each piece
  // carrying an extended Lc of 00 00 C0: 384 bytes split into two of 192.
  ASSERT_EQ(vel::TransmitChained(channel, &opening, body.data(), 384), 0);

  std::vector<Bytes> sent;
  for (const auto& call : port.calls) {
    // Drops the three-byte frame header, leaving the command as sent.
    if (call.cdb == kSendCdb) sent.push_back(Bytes(call.data_out.begin() + 3, call.data_out.end()));
  }
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (Bytes{0x90, 0x3A, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x10}));
  for (int piece = 0; piece < 2; ++piece) {
    const Bytes& apdu = sent[static_cast<std::size_t>(piece) + 1];
    ASSERT_EQ(apdu.size(), 7u + 192u);
    EXPECT_EQ(apdu[0], piece == 0 ? 0x90 : 0x80);
    EXPECT_EQ(apdu[1], 0x3A);
    EXPECT_EQ(apdu[5], 0x00);
    EXPECT_EQ(apdu[6], 0xC0);
    EXPECT_EQ(Bytes(apdu.begin() + 7, apdu.end()),
              Bytes(body.begin() + piece * 192, body.begin() + (piece + 1) * 192));
  }

  // A refused piece stops the chain with the token's status word.
  port.calls.clear();
  port.answers.push_back({vel::platform::kPassThroughOk, Frame({0x90, 0x00})});
  port.answers.push_back({vel::platform::kPassThroughOk, Frame({0x6A, 0x80})});
  // With the opening accepted and the first piece answered 6A 80, the chain sends no more and
  // returns 2 here.
  EXPECT_EQ(vel::TransmitChained(channel, &opening, body.data(), 384), 2);
  EXPECT_EQ(vel::g_lastSW, 0x6A80);
  int sends = 0;
  for (const auto& call : port.calls) sends += call.cdb == kSendCdb;
  EXPECT_EQ(sends, 2);
  // The global manager outlives the test, so the channel is purged from it.
  vel::DeviceManager().Purge();
}

}  // namespace
