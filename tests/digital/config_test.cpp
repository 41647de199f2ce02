// Digital-input and digital-output configuration, port and line reads, writes and read-backs.
#include "digital_test.h"

namespace orvex::test {
namespace {

using DigitalConfig = DigitalTest;

std::vector<uint8_t> block16(std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
  std::vector<uint8_t> block(16, 0);
  for (const auto& [at, value] : bytes) {
    block[at] = value;
  }
  return block;
}

TEST_F(DigitalConfig, H560LayoutsOfBothSides) {
  const CardHandle h = registerCard(CARD_H560A);
  // DI A: width 8 -> code 2, selector 2, optionA, optionB, flagA (any non-zero) in the word.
  ASSERT_EQ(DI_H560A_Config(h, 8, 0x1234, 2, 1, 1, 5, 0), NO_ERROR);
  // DI B: selector 7 keeps its low two bits, optionA 2 keeps bit 0; extraValue and both flags
  // in bytes 10 and 11.
  ASSERT_EQ(DI_H560B_Config(h, 32, 0xBEEF, 7, 2, 0xA5, 1, 1), NO_ERROR);
  ASSERT_EQ(DO_H560A_Config(h, 16, 0x0102, 1, 0, 1), NO_ERROR);
  ASSERT_EQ(DO_H560B_Config(h, 8, 0xFFFF, 0, 1, 0x7F, 100000), NO_ERROR);
  const auto di = card().requests(kDiConfig);
  const auto dout = card().requests(kDoConfig);
  ASSERT_EQ(di.size(), 2u);
  ASSERT_EQ(dout.size(), 2u);
  EXPECT_EQ(di[0].in, block16({{2, 0x34}, {3, 0x12}, {4, 0x02}, {5, 0x1E}}));
  EXPECT_EQ(di[1].in,
            block16({{2, 0xEF}, {3, 0xBE}, {4, 0x05}, {5, 0x03}, {10, 0xA5}, {11, 0x03}}));
  EXPECT_EQ(dout[0].in, block16({{2, 0x02}, {3, 0x01}, {4, 0x03}, {5, 0x09}}));
  // 100000 = 0x000186A0 at offset 12.
  EXPECT_EQ(dout[1].in, block16({{2, 0xFF},
                                 {3, 0xFF},
                                 {4, 0x02},
                                 {5, 0x04},
                                 {10, 0x7F},
                                 {12, 0xA0},
                                 {13, 0x86},
                                 {14, 0x01}}));
  for (const auto& r : card().log()) {
    EXPECT_EQ(r.in.size(), 16u);
  }
}

TEST_F(DigitalConfig, H510ControlClearsTheLibrarysBit) {
  const CardHandle h = registerCard(CARD_H510);
  ASSERT_EQ(DI_H510_Config(h, 7, 0x0011, 0x0100, 0x0003), NO_ERROR);
  ASSERT_EQ(DO_H510_Config(h, 9, 0x0007, 0x0010), NO_ERROR);
  EXPECT_EQ(only(kDiConfig).in, block16({{2, 7}, {4, 0x12}, {5, 0x01}}));
  EXPECT_EQ(only(kDoConfig).in, block16({{2, 9}, {4, 0x16}}));
}

TEST_F(DigitalConfig, PortWidthsAndTheirCodes) {
  const CardHandle h = registerCard(CARD_H560B);
  for (uint16_t width : {1, 4, 24, 64, 0xFFFF}) {
    EXPECT_EQ(DI_H560A_Config(h, width, 0, 0, 0, 0, 0, 0), ERR_BAD_PORT_WIDTH) << width;
    EXPECT_EQ(DI_H560B_Config(h, width, 0, 0, 0, 0, 0, 0), ERR_BAD_PORT_WIDTH) << width;
    EXPECT_EQ(DO_H560A_Config(h, width, 0, 0, 0, 0), ERR_BAD_PORT_WIDTH) << width;
    EXPECT_EQ(DO_H560B_Config(h, width, 0, 0, 0, 0, 0), ERR_BAD_PORT_WIDTH) << width;
  }
  EXPECT_TRUE(card().log().empty()) << "a refused width sends nothing";
  const std::pair<uint16_t, uint8_t> codesOf[] = {{0, 0}, {8, 2}, {16, 3}, {32, 5}};
  for (const auto& [width, code] : codesOf) {
    card().clearLog();
    ASSERT_EQ(DI_H560B_Config(h, width, 0, 0, 0, 0, 0, 0), NO_ERROR);
    ASSERT_EQ(DO_H560A_Config(h, width, 0, 0, 0, 0), NO_ERROR);
    EXPECT_EQ(only(kDiConfig).in[4], code);
    EXPECT_EQ(only(kDoConfig).in[4], code);
  }
  // The guard runs before the width: a card without digital I/O reports that first.
  const CardHandle k850 = registerCard(CARD_K850_1);
  EXPECT_EQ(DI_H560A_Config(k850, 3, 0, 0, 0, 0, 0, 0), ERR_NOT_SUPPORTED);
  EXPECT_EQ(DO_H560B_Config(k850, 3, 0, 0, 0, 0, 0), ERR_NOT_SUPPORTED);
  EXPECT_EQ(DI_H510_Config(32, 0, 0, 0, 0), ERR_BAD_HANDLE);
  EXPECT_EQ(DO_H510_Config(31, 0, 0, 0), ERR_NOT_REGISTERED);
}

// Input stores a configuration only when the driver takes it; output stores it before sending.
// The next start re-sends what was stored.
TEST_F(DigitalConfig, RefusedConfigurationIsKeptOnlyByOutput) {
  const CardHandle h = registerCard(CARD_H510);
  ASSERT_EQ(DI_H510_Config(h, 0x1111, 0x0100, 0, 0), NO_ERROR);
  ASSERT_EQ(DO_H510_Config(h, 0x1111, 0x0100, 0), NO_ERROR);
  card().failNext(kDiConfig, -321);
  card().failNext(kDoConfig, -322);
  EXPECT_EQ(DI_H510_Config(h, 0x2222, 0x0200, 0, 0), -321);
  EXPECT_EQ(DO_H510_Config(h, 0x2222, 0x0200, 0), -322);
  card().clearLog();
  uint32_t samples[4] = {};
  ASSERT_EQ(DI_ContReadPort(h, 0, samples, 4, 1000.0, MODE_SYNC), NO_ERROR);
  ASSERT_EQ(DO_ContWritePort(h, 0, samples, 4, 1, 1000.0, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(only(kDiConfig).in16(2), 0x1111);
  EXPECT_EQ(only(kDoConfig).in16(2), 0x2222);
}

// What the driver writes into an accepted input configuration is kept with it; output keeps the
// block as it was sent.
TEST_F(DigitalConfig, InputKeepsTheReplyOutputKeepsWhatWasSent) {
  const CardHandle h = registerCard(CARD_H510);
  for (uint32_t code : {kDiConfig, kDoConfig}) {
    card().on(code, [](sim::SimCard&, std::span<uint8_t> block) {
      block[8] = 0x55;
      block[14] = 0x77;
      return true;
    });
  }
  ASSERT_EQ(DI_H510_Config(h, 0x0201, 0x0010, 0, 0), NO_ERROR);
  ASSERT_EQ(DO_H510_Config(h, 0x0201, 0x0010, 0), NO_ERROR);
  card().clearLog();
  uint32_t samples[2] = {};
  ASSERT_EQ(DI_ContReadPort(h, 0, samples, 2, 1000.0, MODE_SYNC), NO_ERROR);
  ASSERT_EQ(DO_ContWritePort(h, 0, samples, 2, 1, 1000.0, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(only(kDiConfig).in, block16({{2, 0x01}, {3, 0x02}, {4, 0x10}, {8, 0x55}, {14, 0x77}}));
  EXPECT_EQ(only(kDoConfig).in, block16({{2, 0x01}, {3, 0x02}, {4, 0x10}}));
}

TEST_F(DigitalConfig, ConfigurationOfAnotherFamilyIsSentAndStored) {
  const CardHandle h = registerCard(CARD_H510);
  ASSERT_EQ(DI_H560A_Config(h, 16, 0x4321, 0, 0, 0, 0, 0), NO_ERROR);
  card().clearLog();
  uint32_t samples[2] = {};
  ASSERT_EQ(DI_ContReadPort(h, 0, samples, 2, 1000.0, MODE_SYNC), NO_ERROR);
  EXPECT_EQ(only(kDiConfig).in16(2), 0x4321);
  // On CARD_H510 bit 0 is longDivisor, whatever the call that built the word meant by it.
  EXPECT_EQ(only(kDiConfig).in16(4), 0x0002);
}

TEST_F(DigitalConfig, InputReadsPortAndLine) {
  const CardHandle h = registerCard(CARD_H510);  // one 32-bit port
  state().inputPorts[0] = 0xDEADBEEF;
  uint32_t value = 0;
  ASSERT_EQ(DI_ReadPort(h, 0, &value), NO_ERROR);
  EXPECT_EQ(value, 0xDEADBEEFu);
  const sim::LoggedRequest read = only(kDiRead);
  EXPECT_EQ(read.in, std::vector<uint8_t>({0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0}));

  // The port of a port read is the driver's to check; a line read checks it first.
  value = 7;
  EXPECT_EQ(DI_ReadPort(h, 1, &value), sim::kDigitalBadPort);
  EXPECT_EQ(value, 7u);
  card().clearLog();
  uint16_t line = 9;
  EXPECT_EQ(DI_ReadLine(h, 1, 0, &line), ERR_BAD_CHANNEL);
  EXPECT_TRUE(card().log().empty());

  // The line's value is handed on as the driver gives it, cut to 16 bits, never to one bit.
  card().on(kDiRead, [](sim::SimCard&, std::span<uint8_t> block) {
    wire::put32(block.data() + 8, 0x00012346);
    return true;
  });
  ASSERT_EQ(DI_ReadLine(h, 0, 13, &line), NO_ERROR);
  EXPECT_EQ(line, 0x2346);
  EXPECT_EQ(only(kDiRead).in, std::vector<uint8_t>({0, 0, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(DI_ReadPort(h, 0, &value), NO_ERROR);
  EXPECT_EQ(value, 0x00012346u);
  EXPECT_EQ(DI_ReadPort(h, 0, nullptr), NO_ERROR) << "a null result pointer is skipped";

  card().failNext(kDiRead, -55);
  line = 9;
  EXPECT_EQ(DI_ReadLine(h, 0, 1, &line), -55);
  EXPECT_EQ(line, 9);
}

TEST_F(DigitalConfig, OutputWritesAndReadsBack) {
  const CardHandle h = registerCard(CARD_H521);  // plain card: 8-bit ports
  const uint16_t ports = card().description().doCaps.channelCount;
  // Only the port write leaves the port to the driver.
  uint32_t value = 1;
  uint16_t line = 1;
  EXPECT_EQ(DO_WriteLine(h, ports, 0, 1), ERR_BAD_CHANNEL);
  EXPECT_EQ(DO_ReadPort(h, ports, &value), ERR_BAD_CHANNEL);
  EXPECT_EQ(DO_ReadLine(h, ports, 0, &line), ERR_BAD_CHANNEL);
  EXPECT_TRUE(card().log().empty());
  EXPECT_EQ(DO_WritePort(h, ports, 0), sim::kDigitalBadPort);
  EXPECT_EQ(card().log().size(), 1u);
  card().clearLog();

  // The value goes out unmasked with the port's width in bytes.
  ASSERT_EQ(DO_WritePort(h, 0, 0x123456F0), NO_ERROR);
  EXPECT_EQ(only(kDoWrite).in,
            std::vector<uint8_t>({0, 0, 0, 0, 0, 0, 1, 0, 0xF0, 0x56, 0x34, 0x12}));
  // One request per line write, no read before it.
  card().clearLog();
  ASSERT_EQ(DO_WriteLine(h, 0, 5, 1), NO_ERROR);
  ASSERT_EQ(card().log().size(), 1u);
  EXPECT_EQ(only(kDoWrite).in, std::vector<uint8_t>({0, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0}));
  ASSERT_EQ(DO_WriteLine(h, 0, 4, 0), NO_ERROR);
  ASSERT_EQ(DO_ReadPort(h, 0, &value), NO_ERROR);
  EXPECT_EQ(value, 0xE0u) << "0xF0 with line 5 set again and line 4 cleared";
  ASSERT_EQ(DO_ReadLine(h, 0, 4, &line), NO_ERROR);
  EXPECT_EQ(line, 0);
  ASSERT_EQ(DO_ReadLine(h, 0, 7, &line), NO_ERROR);
  EXPECT_EQ(line, 1);
  const auto backs = card().requests(kDoReadBack);
  ASSERT_EQ(backs.size(), 3u);
  EXPECT_EQ(backs[0].in16(6), 1);
  EXPECT_EQ(backs[1].in16(4), 4);
  EXPECT_EQ(backs[1].in16(6), 0);

  card().on(kDoReadBack, [](sim::SimCard&, std::span<uint8_t> block) {
    wire::put32(block.data() + 8, 0xABCD1234);
    return true;
  });
  ASSERT_EQ(DO_ReadLine(h, 0, 0, &line), NO_ERROR);
  EXPECT_EQ(line, 0x1234);
  ASSERT_EQ(DO_ReadPort(h, 0, &value), NO_ERROR);
  EXPECT_EQ(value, 0xABCD1234u);
  card().failNext(kDoReadBack, -66);
  EXPECT_EQ(DO_ReadPort(h, 0, &value), -66);
  EXPECT_EQ(value, 0xABCD1234u);
  card().failNext(kDoWrite, -67);
  EXPECT_EQ(DO_WriteLine(h, 0, 0, 1), -67);
}

TEST_F(DigitalConfig, OutputSettingTravelsInTheAnalogInputRecord) {
  const CardHandle h = registerCard(CARD_K710_1);
  ASSERT_EQ(EDO_K710_Config(h, 0x1234), NO_ERROR);
  ASSERT_EQ(EDO_K710_Config(h, 0x5678), NO_ERROR);
  const auto sent = card().requests(kDoConfig);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].in.size(), 16u);
  EXPECT_EQ(sent[0].in16(8), 0x1234);
  EXPECT_EQ(sent[1].in16(8), 0x5678);
  // Everything but the output setting is carried as stored.
  std::vector<uint8_t> a = sent[0].in, b = sent[1].in;
  a[8] = a[9] = b[8] = b[9] = 0;
  EXPECT_EQ(a, b);
  card().failNext(kDoConfig, -77);
  EXPECT_EQ(EDO_K710_Config(h, 1), -77);

  const CardHandle noAi = registerCard(CARD_H510);
  EXPECT_EQ(EDO_K710_Config(noAi, 1), ERR_NOT_SUPPORTED);
  EXPECT_TRUE(card().log().empty());
}

}  // namespace
}  // namespace orvex::test
