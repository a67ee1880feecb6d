/*
 * Checks the 33-byte key message built for each digit, byte for byte for digit 5 and frame by
 * frame against a CRC computed here, then written whole to the port by sendKeyCode once claimPort
 * and openPort have succeeded.
 */
#include "key_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

#include "channel_change.h"
#include "fake_platform.h"
#include "serial_line.h"

namespace {

// CRC-16/KERMIT, worked out here independently of the table in the program.
uint16_t crcKermit(const uint8_t* bytes, size_t count) {
  // This is a reflected CRC-16 with polynomial 0x8408 and start value 0: each byte is folded into
  // the low end, then shifted out one bit at a time.
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  return crc;
}

TEST(Crc, KermitCheckValue) {
  EXPECT_EQ(crcKermit(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x2189);
}

TEST(KeyMessage, DigitFiveIsExactlyTheseBytes) {
  const uint8_t want[33] = {0x10, 0x70, 0x00, 0x02, 0x03, 0x40, 0xC8, 0x27, 0x10, 0x03, 0x10,
                            0x78, 0x00, 0x03, 0x03, 0x40, 0x00, 0x68, 0x96, 0x10, 0x03, 0x10,
                            0x78, 0x00, 0x04, 0x10, 0x40, 0x22, 0x05, 0x60, 0x49, 0x10, 0x03};
  EXPECT_EQ(0, std::memcmp(fillKeySlot(keyCodes[5]), want, 33));
}

// Every frame of every digit's message carries the right check, its key
// byte is the digit, and the message keeps the frame layout.
TEST(KeyMessage, EveryDigitFramesCheckOut) {
  for (int digit = 0; digit <= 9; ++digit) {
    SCOPED_TRACE(digit);
    const uint8_t* m = fillKeySlot(keyCodes[digit]);
    EXPECT_EQ(m, keyMessage);
    EXPECT_EQ(m[28], digit);
    // A frame takes 8 + length bytes, so starts 0, 10 and 21 in a 33-byte message mean payloads of
    // 2, 3 and 4 bytes, and byte 28 is the third frame's last payload byte.
    const int starts[3] = {0, 10, 21};
    for (int start : starts) {
      const uint8_t* frame = m + start;
      ASSERT_EQ(frame[0], 0x10);
      int length = frame[2] << 8 | frame[3];
      // The check is stored high byte first, right after the payload, and covers frame[1] through
      // the payload's end.
      uint16_t check = uint16_t(frame[4 + length] << 8 | frame[5 + length]);
      EXPECT_EQ(check, crcKermit(frame + 1, size_t(3 + length))) << "frame at " << start;
      EXPECT_EQ(frame[6 + length], 0x10);
      EXPECT_EQ(frame[7 + length], 0x03);
    }
  }
}

TEST(KeyMessage, SendWritesTheWholeMessageEachTime) {
  fake::reset();
  std::wcscpy(portName, L"COM1");
  Error error = {kErrorNone, 0};
  ASSERT_TRUE(claimPort(Deadline{0}, Deadline{0}, &error) && openPort());
  EXPECT_TRUE(sendKeyCode(keyCodes[0], &error));
  EXPECT_TRUE(sendKeyCode(keyCodes[0], &error));
  EXPECT_TRUE(sendKeyCode(keyCodes[9], &error));
  std::vector<std::string> w = fake::writes();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], w[1]);
  // Each byte is two hex digits and a space, so byte 28 starts at character 28 × 3 = 84.
  EXPECT_EQ(w[0].substr(84), "00 37 E4 10 03");  // bytes 28 to 32
  EXPECT_EQ(w[2].substr(84), "09 AA 25 10 03");
  for (const std::string& bytes : w) EXPECT_EQ(bytes.size(), 33u * 3 - 1);
  closePort();
}

TEST(KeyMessage, SendReportsAFailedWrite) {
  fake::reset();
  fake::failWriteNumber = 1;
  std::wcscpy(portName, L"COM1");
  Error error = {kErrorNone, 0};
  ASSERT_TRUE(claimPort(Deadline{0}, Deadline{0}, &error) && openPort());
  EXPECT_FALSE(sendKeyCode(keyCodes[1], &error));
  EXPECT_EQ(error.kind, kErrorOther);
  closePort();
}

}  // namespace
