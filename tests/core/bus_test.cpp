// The register boundary on the host: register objects reach the bus, companions are decoded
// once, masks hold, and an unclaimed address stops the run naming itself.
#include <gtest/gtest.h>

#include "board/core/board.h"
#include "platform.h"

using kestrel::board::Board;
using kestrel::board::BoardError;
using kestrel::board::Bus;

namespace {

struct CompanionCase {
  const char* name;
  kestrel_sfr* reg;
  kestrel_sfr* clr;
  kestrel_sfr* set;
  kestrel_sfr* inv;
  std::uint32_t writable;  // bits the register keeps
};

TEST(RegisterBoundary, ClrSetInvActOnExactlyTheBitsWrittenAsOne) {
  Board board;
  const CompanionCase cases[] = {
      {"LATB", &LATB, &LATBCLR, &LATBSET, &LATBINV, 0xFFFFu},
      {"TRISA", &TRISA, &TRISACLR, &TRISASET, &TRISAINV, 0x1Fu},
      {"IEC0", &IEC0, &IEC0CLR, &IEC0SET, &IEC0INV, 0xFFFFFFFFu},
      {"IPC5", &IPC5, &IPC5CLR, &IPC5SET, &IPC5INV, 0x1F1F1F1Fu},
      {"PR2", &PR2, &PR2CLR, &PR2SET, &PR2INV, 0xFFFFu},
      {"BMXCON", &BMXCON, &BMXCONCLR, &BMXCONSET, &BMXCONINV, 0x001F0047u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *c.reg = 0xA5A5A5A5u;
    const std::uint32_t start = *c.reg;
    EXPECT_EQ(start & c.writable, 0xA5A5A5A5u & c.writable);
    *c.set = 0x0F0F0F0Fu;
    EXPECT_EQ(static_cast<std::uint32_t>(*c.reg), ((start | 0x0F0F0F0Fu) & c.writable) | (start & ~c.writable));
    *c.clr = 0x00FF00FFu;
    const std::uint32_t after_clr = ((start | 0x0F0F0F0Fu) & ~0x00FF00FFu);
    EXPECT_EQ(*c.reg & c.writable, after_clr & c.writable);
    *c.inv = 0xFFFF0000u;
    EXPECT_EQ(*c.reg & c.writable, (after_clr ^ 0xFFFF0000u) & c.writable);
    // A companion reads as nothing: it is a command, not storage.
    EXPECT_EQ(static_cast<std::uint32_t>(*c.clr), 0u);
  }
}

TEST(RegisterBoundary, BitViewsReadAndWriteTheirFieldOnly) {
  Board board;
  TRISB = 0xFFFFu;
  TRISBbits.TRISB2 = 0;
  EXPECT_EQ(static_cast<std::uint32_t>(TRISB), 0xFFFBu);
  TRISBbits.TRISB2 = 1;
  EXPECT_EQ(static_cast<std::uint32_t>(TRISB), 0xFFFFu);
  IEC0 = 0;
  IEC0bits.T5IE = 1;
  EXPECT_EQ(static_cast<std::uint32_t>(IEC0), 1u << 24);
  EXPECT_EQ(static_cast<std::uint32_t>(IEC0bits.T5IE), 1u);
}

TEST(RegisterBoundary, AssigningOneRegisterToAnotherCopiesTheValue) {
  Board board;
  TRISA = 0x0Au;
  LATA = TRISA;
  EXPECT_EQ(static_cast<std::uint32_t>(LATA), 0x0Au);
}

TEST(RegisterBoundary, AnUnclaimedAddressStopsWithItsAddressAndName) {
  Board board;
  // The register table knows U2MODE; until a device claims it the access is an error.
  if (!board.bus().claimed(Bus::address_of("U2MODE"))) {
    try {
      U2MODE = 1;
      FAIL() << "write to an unclaimed register went through";
    } catch (const BoardError& e) {
      EXPECT_NE(std::string(e.what()).find("0x1F806200 (U2MODE)"), std::string::npos) << e.what();
    }
  }
  try {
    (void)board.sfr_read(0x1F8FFFF0u);
    FAIL() << "read of an address outside the table went through";
  } catch (const BoardError& e) {
    EXPECT_NE(std::string(e.what()).find("0x1F8FFFF0"), std::string::npos) << e.what();
  }
}

TEST(RegisterBoundary, TableNamesCompanionsAndAddresses) {
  EXPECT_EQ(Bus::address_of("TRISB"), 0x1F886110u);
  EXPECT_EQ(Bus::address_of("TRISBSET"), 0x1F886118u);
  EXPECT_EQ(Bus::address_of("IFS0CLR"), 0x1F881034u);
  EXPECT_EQ(Bus::address_of("SPI1BUFSET"), 0u) << "SPI1BUF has no companions";
  EXPECT_EQ(Bus::describe(0x1F88611Cu), "0x1F88611C (TRISBINV)");
}

TEST(RegisterBoundary, PortsDrivePinsAndReadThemBack) {
  Board board;
  ANSELB = 0;
  TRISBCLR = 1u << 7;
  LATBSET = 1u << 7;
  EXPECT_TRUE(board.pins().b(7).level());
  EXPECT_EQ(PORTB & (1u << 7), 1u << 7);
  LATBINV = 1u << 7;
  EXPECT_FALSE(board.pins().b(7).level());
  // An input follows what drives it from outside; an analog pin reads 0 digitally.
  board.pins().b(3).drive_external(true);
  EXPECT_EQ(PORTB & (1u << 3), 1u << 3);
  ANSELBSET = 1u << 3;
  EXPECT_EQ(PORTB & (1u << 3), 0u);
}

TEST(RegisterBoundary, TimerPeriodRegisterKeepsSixteenBits) {
  Board board;
  PR2 = 666665;  // 0x000A2C29
  EXPECT_EQ(static_cast<std::uint32_t>(PR2), 0x2C29u);
}

TEST(RegisterBoundary, OscconWritesNeedTheSystemUnlock) {
  Board board;
  const std::uint32_t before = OSCCON;
  OSCCONSET = 1u << 4;  // SLPEN, locked: ignored
  EXPECT_EQ(static_cast<std::uint32_t>(OSCCON), before);
  SYSKEY = 0;
  SYSKEY = 0xAA996655u;
  SYSKEY = 0x556699AAu;
  OSCCONSET = 1u << 4;
  SYSKEY = 0;
  EXPECT_EQ(static_cast<std::uint32_t>(OSCCON), before | (1u << 4));
}

}  // namespace
