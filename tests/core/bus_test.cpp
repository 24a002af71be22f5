// The register boundary on the host: register objects reach the bus, companions are decoded
// once, the description's masks and reset values hold, every register is claimed once, byte
// lanes are written as the data sheet says, and an unclaimed address stops the run naming itself.
#include <gtest/gtest.h>

#include "board/core/board.h"
#include "platform.h"

using kestrel::board::Board;
using kestrel::board::BoardError;
using kestrel::board::Bus;
using kestrel::board::Register;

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
  TRISB = 0xFFFFu;  // RB6 and RB12 have no bits
  TRISBbits.TRISB2 = 0;
  EXPECT_EQ(static_cast<std::uint32_t>(TRISB), 0xEFBBu);
  TRISBbits.TRISB2 = 1;
  EXPECT_EQ(static_cast<std::uint32_t>(TRISB), 0xEFBFu);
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
  // A bus with no devices: the table knows U2MODE, but until a device claims it an access is an
  // error that names it.
  Bus bus;
  const std::uint32_t u2mode = Bus::address_of("U2MODE");
  ASSERT_FALSE(bus.claimed(u2mode));
  const auto expect_named = [](const auto& access, const std::string& name) {
    try {
      access();
      FAIL() << "an access to an unclaimed register went through";
    } catch (const BoardError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  };
  expect_named([&] { bus.write(u2mode, 1); }, "write of unclaimed address 0x1F806200 (U2MODE)");
  expect_named([&] { (void)bus.read(u2mode + 8); }, "read of unclaimed address 0x1F806208 (U2MODESET)");
  // On a board every register is claimed; an address outside the table still stops the run.
  Board board;
  expect_named([&] { (void)board.sfr_read(0x1F8FFFF0u); }, "0x1F8FFFF0");
}

// The firmware's register objects with no board behind them: a read and a write each stop with
// the error that says so, before anything is read or stored.
TEST(RegisterBoundary, AnAccessWithNoBoardStopsWithAnError) {
  ASSERT_FALSE(Board::has_current());
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    try {
      if (write) {
        LATBSET = 1u;
      } else {
        (void)static_cast<std::uint32_t>(SPI1STAT);
      }
      FAIL() << "an access with no board went through";
    } catch (const BoardError& e) {
      EXPECT_NE(std::string(e.what()).find("no board exists"), std::string::npos) << e.what();
    }
  }
}

TEST(RegisterBoundary, EveryRegisterOfTheTableIsClaimedByExactlyOneDevice) {
  Board board;
  for (std::size_t i = 0; i < kestrel::board::kRegisterCount; ++i) {
    const auto& info = kestrel::board::kRegisters[i];
    SCOPED_TRACE(info.name);
    const Register& r = board.bus().at(static_cast<kestrel::board::Id>(i));
    ASSERT_NE(r.device(), nullptr) << "no device claims it";
    EXPECT_TRUE(board.bus().claimed(info.pa));
    for (std::uint32_t companion = 1; info.companions && companion < 4; ++companion) {
      EXPECT_TRUE(board.bus().claimed(info.pa + 4 * companion)) << "companion " << companion;
    }
  }
  // A claim is by the table's name, so it is in the table; a second claim of one is an error.
  struct Second : kestrel::board::Device {
    std::string_view name() const override { return "second"; }
  } second;
  try {
    board.bus().claim(second, kestrel::board::reg::SPI1STAT::id);
    FAIL() << "a register claimed twice";
  } catch (const BoardError& e) {
    EXPECT_NE(std::string(e.what()).find("claimed by both SPI1 and second"), std::string::npos) << e.what();
  }
}

TEST(RegisterBoundary, TheDescriptionGivesResetValuesAndWhatEachBitAccepts) {
  // Registers that only store (no device handler), so what they keep is the description's.
  struct Case {
    const char* name;
    kestrel_sfr* reg;
    std::uint32_t reset;
    std::uint32_t written;
    std::uint32_t kept;  // what a read gives after writing `written`
  };
  Board board;
  const Case cases[] = {
      {"CHECON: PFMWS, PREFEN, DCSZ, CHECOH", &CHECON, 0x00000007u, 0xFFFFFFFFu, 0x00010337u},
      {"CM1CON: COUT read-only", &CM1CON, 0x000000C3u, 0xFFFFFFFFu, 0x0000E0D3u},
      {"DCH1ECON: CFORCE and CABORT are commands", &DCH1ECON, 0x00FFFF00u, 0x00AB12F8u, 0x00AB1238u},
      {"PR2: sixteen bits, all ones at reset", &PR2, 0x0000FFFFu, 0xFFFF1234u, 0x00001234u},
      {"DEVID: read-only", &DEVID, 0x04D00053u, 0u, 0x04D00053u},
      {"RPB7R: four bits", &RPB7R, 0u, 0xFFFFFFF0u, 0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<std::uint32_t>(*c.reg), c.reset);
    *c.reg = c.written;
    EXPECT_EQ(static_cast<std::uint32_t>(*c.reg), c.kept);
  }
  // A clearable bit: software clears SPIROV, never sets it.
  SPI1STATSET = SPI1STATbits.SPIROV.mask;
  EXPECT_FALSE(SPI1STATbits.SPIROV);
  const auto& spirov = kestrel::board::reg::SPI1STAT::SPIROV;
  EXPECT_EQ(kestrel::board::info(kestrel::board::reg::SPI1STAT::id).clearable & spirov.mask(), spirov.mask());
  EXPECT_EQ(spirov.mask(), SPI1STATbits.SPIROV.mask) << "the board and the firmware read one table";
}

TEST(RegisterBoundary, ByteAndHalfwordWritesChangeOnlyTheirLanes) {
  Board board;
  Bus& bus = board.bus();
  struct Case {
    const char* what;
    const char* reg;
    std::uint32_t before;
    std::uint32_t offset;  // from the register named
    std::uint32_t value;
    unsigned bytes;
    std::uint32_t after;
  };
  const Case cases[] = {
      {"a byte of the register", "LATB", 0x2234u, 1, 0xAB, 1, 0xAB34u},
      {"the low halfword", "OC1RS", 0xBEEFu, 0, 0x1234, 2, 0x1234u},
      {"a byte through SET", "LATBSET", 0x0001u, 1, 0x80, 1, 0x8001u},
      {"a byte through CLR", "LATBCLR", 0xAFAFu, 0, 0x0F, 1, 0xAFA0u},
      {"the top halfword of a 32-bit register", "DCH1SSA", 0x00001234u, 2, 0xA000, 2, 0xA0001234u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t pa = Bus::address_of(c.reg);
    const std::uint32_t base = pa & ~0xFu;
    bus.write(base, c.before);
    bus.write(pa + c.offset, c.value, c.bytes);
    EXPECT_EQ(bus.peek(base), c.after);
    EXPECT_EQ(bus.read(base + c.offset, c.bytes, nullptr), (c.after >> (8 * c.offset)) & ((1u << (8 * c.bytes)) - 1u));
  }
}

// A write to PORTB goes to LATB: a byte of it leaves LATB's other byte as it was, not as the
// pins read (an input driven high outside, a latch bit whose pin is an input reading low).
TEST(RegisterBoundary, AByteWrittenToAPortKeepsTheLatchsOtherByte) {
  Board board;
  Bus& bus = board.bus();
  ANSELB = 0;
  TRISB = 0xFF00u;  // the high byte inputs
  LATB = 0x0100u;   // a latch bit under an input
  board.pins().b(9).drive_external(false);
  board.pins().b(10).drive_external(true);
  ASSERT_EQ(PORTB & 0xFF00u, 1u << 10);
  bus.write(Bus::address_of("PORTB"), 0x2B, 1);  // (RB6 is no pin: bit 6 stays 0)
  EXPECT_EQ(LATB, 0x012Bu);
  EXPECT_EQ(PORTB & 0x00FFu, 0x2Bu);
  bus.write(Bus::address_of("PORTB") + 1, 0x02, 1);
  EXPECT_EQ(LATB, 0x022Bu);
}

TEST(RegisterBoundary, PeekReadsWithoutTheReadsSideEffects) {
  Board board;
  SPI1CON = SPI1CONbits.ON.mask | SPI1CONbits.MSTEN.mask;
  SPI1BUF = 0x5A;
  while (SPI1STATbits.SPIBUSY) {
  }
  ASSERT_TRUE(SPI1STATbits.SPIRBF);
  const std::uint32_t buf = Bus::address_of("SPI1BUF");
  (void)board.bus().peek(buf);
  EXPECT_TRUE(SPI1STATbits.SPIRBF) << "a peek leaves the received word in the buffer";
  const kestrel::board::Cycles at = board.now();
  EXPECT_EQ(board.bus().peek(Bus::address_of("SPI1STAT")) & SPI1STATbits.SPIRBF.mask, SPI1STATbits.SPIRBF.mask);
  EXPECT_EQ(board.now(), at) << "and costs no time";
  (void)static_cast<std::uint32_t>(SPI1BUF);
  EXPECT_FALSE(SPI1STATbits.SPIRBF) << "a read takes it out";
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

TEST(RegisterBoundary, RB6AndRB12AreNoPinsAndTheirPortBitsAreUnimplemented) {
  // The 28-pin PIC32MX250F128B has VBUS and VUSB3V3 where other parts of the family have RB6
  // and RB12.
  Board board;
  const std::uint32_t missing = (1u << 6) | (1u << 12);
  EXPECT_EQ(TRISB & missing, 0u) << "not even at reset";
  for (kestrel_sfr* reg : {&TRISB, &LATB, &ODCB, &CNPUB, &CNPDB, &PORTB}) {
    *reg = 0xFFFFu;
    EXPECT_EQ(*reg & missing, 0u);
  }
  EXPECT_EQ(board.pins().find("RB6"), nullptr);
  EXPECT_EQ(board.pins().find("RB12"), nullptr);
  EXPECT_NE(board.pins().find("RB13"), nullptr);
  EXPECT_EQ(board.pins().all().size(), 19u);
  EXPECT_THROW(board.pins().b(6), BoardError);
  EXPECT_EQ(Bus::address_of("RPB6R"), 0u) << "no output select either";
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
