// The one description of Kestrel's special function registers.
//
// Every register appears once, under its data-sheet name, with its physical address on the
// PIC32MX250F128B (the KSEG1 virtual address is this | 0xA0000000), its fields and what a read
// of it does. Nothing else in the tree writes an address, a bit position or a request number:
//
//   - sfr.h expands the table into the registers (objects on the host, extern volatile words on
//     the chip) and their bit views (REGbits.FIELD, with REGbits.FIELD.mask and .first);
//   - the chip's linker script places every register from it (target/link/registers.ld.in);
//   - the board (board/core/registers.h) takes from it each register's storage, reset value,
//     writable, clearable and command bits, CLR/SET/INV companions, what its read does, and the
//     names by which devices claim registers and name their bits.
//
// KESTREL_SFR_TABLE(R, F):
//   R(NAME, PHYSICAL_ADDRESS, HAS_CLR_SET_INV, RESET, READ, FIELDS)
//     HAS_CLR_SET_INV  1: NAMECLR, NAMESET, NAMEINV at +4, +8, +0xC act on the bits written as 1
//     RESET            the value at reset (bits of no field read 0)
//     READ             steady: a read changes nothing, and the value changes only with accesses
//                              and the devices' events (a status flag, a control word)
//                      pure:   a read changes nothing, but the value moves with time alone (a
//                              running counter, the pins' levels)
//                      pops:   a read takes something out (a receive buffer)
//     FIELDS           F(FIELD, FIRST_BIT, WIDTH, ACCESS) ..., the register's implemented bits
//       ACCESS  rw   software reads and writes the bits
//               ro   read-only: the hardware sets them, or they are fixed; writes are ignored
//               rc   clearable: software can clear the bits (a 0 written, or CLR), never set them
//               cmd  command: writing 1 acts, the bits read 0
//
// This file has no include guard on purpose: it only defines the table macros. The linker
// script's preprocessor pass reads it too, so it holds nothing but macros.

// Requests 0..31 (IFS0, IEC0): F(NAME##IF or NAME##IE, bit, 1, rw).
#define KESTREL_FLAGS_LOW_FIELDS(F, S)                                                         \
  F(CT##S, 0, 1, rw) F(CS0##S, 1, 1, rw) F(CS1##S, 2, 1, rw) F(INT0##S, 3, 1, rw)              \
  F(T1##S, 4, 1, rw) F(IC1E##S, 5, 1, rw) F(IC1##S, 6, 1, rw) F(OC1##S, 7, 1, rw)              \
  F(INT1##S, 8, 1, rw) F(T2##S, 9, 1, rw) F(IC2E##S, 10, 1, rw) F(IC2##S, 11, 1, rw)           \
  F(OC2##S, 12, 1, rw) F(INT2##S, 13, 1, rw) F(T3##S, 14, 1, rw) F(IC3E##S, 15, 1, rw)         \
  F(IC3##S, 16, 1, rw) F(OC3##S, 17, 1, rw) F(INT3##S, 18, 1, rw) F(T4##S, 19, 1, rw)          \
  F(IC4E##S, 20, 1, rw) F(IC4##S, 21, 1, rw) F(OC4##S, 22, 1, rw) F(INT4##S, 23, 1, rw)        \
  F(T5##S, 24, 1, rw) F(IC5E##S, 25, 1, rw) F(IC5##S, 26, 1, rw) F(OC5##S, 27, 1, rw)          \
  F(AD1##S, 28, 1, rw) F(FSCM##S, 29, 1, rw) F(RTCC##S, 30, 1, rw) F(FCE##S, 31, 1, rw)

// Requests 32..63 (IFS1, IEC1), at bit (request - 32).
#define KESTREL_FLAGS_HIGH_FIELDS(F, S)                                                        \
  F(CMP1##S, 0, 1, rw) F(CMP2##S, 1, 1, rw) F(CMP3##S, 2, 1, rw) F(USB##S, 3, 1, rw)           \
  F(SPI1E##S, 4, 1, rw) F(SPI1RX##S, 5, 1, rw) F(SPI1TX##S, 6, 1, rw) F(U1E##S, 7, 1, rw)      \
  F(U1RX##S, 8, 1, rw) F(U1TX##S, 9, 1, rw) F(I2C1B##S, 10, 1, rw) F(I2C1S##S, 11, 1, rw)      \
  F(I2C1M##S, 12, 1, rw) F(CNA##S, 13, 1, rw) F(CNB##S, 14, 1, rw) F(CNC##S, 15, 1, rw)        \
  F(PMP##S, 16, 1, rw) F(PMPE##S, 17, 1, rw) F(SPI2E##S, 18, 1, rw) F(SPI2RX##S, 19, 1, rw)    \
  F(SPI2TX##S, 20, 1, rw) F(U2E##S, 21, 1, rw) F(U2RX##S, 22, 1, rw) F(U2TX##S, 23, 1, rw)     \
  F(I2C2B##S, 24, 1, rw) F(I2C2S##S, 25, 1, rw) F(I2C2M##S, 26, 1, rw) F(CTMU##S, 27, 1, rw)   \
  F(DMA0##S, 28, 1, rw) F(DMA1##S, 29, 1, rw) F(DMA2##S, 30, 1, rw) F(DMA3##S, 31, 1, rw)

// Fields that several registers share. Each takes the field macro F.
#define KESTREL_TYPE_B_CON_FIELDS(F)                                                           \
  F(ON, 15, 1, rw) F(SIDL, 13, 1, rw) F(TGATE, 7, 1, rw) F(TCKPS, 4, 3, rw) F(TCS, 1, 1, rw)
#define KESTREL_TIME_FIELDS(F)                                                                 \
  F(HR10, 28, 2, rw) F(HR01, 24, 4, rw) F(MIN10, 20, 3, rw) F(MIN01, 16, 4, rw)                \
  F(SEC10, 12, 3, rw) F(SEC01, 8, 4, rw)
#define KESTREL_CMCON_FIELDS(F)                                                                \
  F(ON, 15, 1, rw) F(COE, 14, 1, rw) F(CPOL, 13, 1, rw) F(COUT, 8, 1, ro) F(EVPOL, 6, 2, rw)   \
  F(CREF, 4, 1, rw) F(CCH, 0, 2, rw)
// One bit per pin of a port, named P0, P1, ... (port B has no RB6 and RB12).
#define KESTREL_PORTA_BITS(F, P) \
  F(P##0, 0, 1, rw) F(P##1, 1, 1, rw) F(P##2, 2, 1, rw) F(P##3, 3, 1, rw) F(P##4, 4, 1, rw)
#define KESTREL_PORTB_BITS(F, P)                                                               \
  F(P##0, 0, 1, rw) F(P##1, 1, 1, rw) F(P##2, 2, 1, rw) F(P##3, 3, 1, rw) F(P##4, 4, 1, rw)    \
  F(P##5, 5, 1, rw) F(P##7, 7, 1, rw) F(P##8, 8, 1, rw) F(P##9, 9, 1, rw) F(P##10, 10, 1, rw)  \
  F(P##11, 11, 1, rw) F(P##13, 13, 1, rw) F(P##14, 14, 1, rw) F(P##15, 15, 1, rw)

// Every IPCn holds the priority (IPk, 3 bits) and sub-priority (ISk, 2 bits) of four vectors,
// vector 4n + k in byte k.
#define KESTREL_IPC_FIELDS(F)                                                                  \
  F(IP3, 26, 3, rw) F(IS3, 24, 2, rw) F(IP2, 18, 3, rw) F(IS2, 16, 2, rw) F(IP1, 10, 3, rw)    \
  F(IS1, 8, 2, rw) F(IP0, 2, 3, rw) F(IS0, 0, 2, rw)

#define KESTREL_SFR_TABLE(R, F)                                                                \
  /* Real-time clock and calendar */                                                           \
  R(RTCCON, 0x1F800200u, 1, 0x00000000u, pure,                                                 \
    F(CAL, 16, 10, rw) F(ON, 15, 1, rw) F(SIDL, 13, 1, rw) F(RTSECSEL, 7, 1, rw)               \
    F(RTCCLKON, 6, 1, ro) F(RTCWREN, 3, 1, rw) F(RTCSYNC, 2, 1, ro) F(HALFSEC, 1, 1, ro)       \
    F(RTCOE, 0, 1, rw))                                                                        \
  R(RTCALRM, 0x1F800210u, 1, 0x00000000u, pure,                                                \
    F(ALRMEN, 15, 1, rw) F(CHIME, 14, 1, rw) F(PIV, 13, 1, rw) F(ALRMSYNC, 12, 1, ro)          \
    F(AMASK, 8, 4, rw) F(ARPT, 0, 8, rw))                                                      \
  R(RTCTIME, 0x1F800220u, 1, 0x00000000u, steady, KESTREL_TIME_FIELDS(F))                      \
  R(RTCDATE, 0x1F800230u, 1, 0x00010100u, steady,                                              \
    F(YEAR10, 28, 4, rw) F(YEAR01, 24, 4, rw) F(MONTH10, 20, 1, rw) F(MONTH01, 16, 4, rw)      \
    F(DAY10, 12, 2, rw) F(DAY01, 8, 4, rw) F(WDAY01, 0, 3, rw))                                \
  R(ALRMTIME, 0x1F800240u, 1, 0x00000000u, steady, KESTREL_TIME_FIELDS(F))                     \
  R(ALRMDATE, 0x1F800250u, 1, 0x00000000u, steady,                                             \
    F(MONTH10, 20, 1, rw) F(MONTH01, 16, 4, rw) F(DAY10, 12, 2, rw) F(DAY01, 8, 4, rw)         \
    F(WDAY01, 0, 3, rw))                                                                       \
  /* Timers 2, 3, 5 */                                                                         \
  R(T2CON, 0x1F800800u, 1, 0x00000000u, steady,                                                \
    KESTREL_TYPE_B_CON_FIELDS(F) F(T32, 3, 1, rw))                                             \
  R(TMR2, 0x1F800810u, 1, 0x00000000u, pure,                                                   \
    F(TMR2, 0, 16, rw))                                                                        \
  R(PR2, 0x1F800820u, 1, 0x0000FFFFu, steady,                                                  \
    F(PR2, 0, 16, rw))                                                                         \
  R(T3CON, 0x1F800A00u, 1, 0x00000000u, steady, KESTREL_TYPE_B_CON_FIELDS(F))                  \
  R(TMR3, 0x1F800A10u, 1, 0x00000000u, pure,                                                   \
    F(TMR3, 0, 16, rw))                                                                        \
  R(PR3, 0x1F800A20u, 1, 0x0000FFFFu, steady,                                                  \
    F(PR3, 0, 16, rw))                                                                         \
  R(T5CON, 0x1F800E00u, 1, 0x00000000u, steady, KESTREL_TYPE_B_CON_FIELDS(F))                  \
  R(TMR5, 0x1F800E10u, 1, 0x00000000u, pure,                                                   \
    F(TMR5, 0, 16, rw))                                                                        \
  R(PR5, 0x1F800E20u, 1, 0x0000FFFFu, steady,                                                  \
    F(PR5, 0, 16, rw))                                                                         \
  /* Input capture 1 */                                                                        \
  R(IC1CON, 0x1F802000u, 1, 0x00000000u, steady,                                               \
    F(ON, 15, 1, rw) F(SIDL, 13, 1, rw) F(FEDGE, 9, 1, rw) F(C32, 8, 1, rw)                    \
    F(ICTMR, 7, 1, rw) F(ICI, 5, 2, rw) F(ICOV, 4, 1, ro) F(ICBNE, 3, 1, ro)                   \
    F(ICM, 0, 3, rw))                                                                          \
  R(IC1BUF, 0x1F802010u, 0, 0x00000000u, pops,                                                 \
    F(IC1BUF, 0, 32, ro))                                                                      \
  /* Output compare 1 */                                                                       \
  R(OC1CON, 0x1F803000u, 1, 0x00000000u, steady,                                               \
    F(ON, 15, 1, rw) F(SIDL, 13, 1, rw) F(OC32, 5, 1, rw) F(OCFLT, 4, 1, ro)                   \
    F(OCTSEL, 3, 1, rw) F(OCM, 0, 3, rw))                                                      \
  R(OC1R, 0x1F803010u, 1, 0x00000000u, steady,                                                 \
    F(OC1R, 0, 16, rw))                                                                        \
  R(OC1RS, 0x1F803020u, 1, 0x00000000u, steady,                                                \
    F(OC1RS, 0, 16, rw))                                                                       \
  /* SPI1 */                                                                                   \
  R(SPI1CON, 0x1F805800u, 1, 0x00000000u, steady,                                              \
    F(FRMEN, 31, 1, rw) F(FRMSYNC, 30, 1, rw) F(FRMPOL, 29, 1, rw) F(MSSEN, 28, 1, rw)         \
    F(FRMSYPW, 27, 1, rw) F(FRMCNT, 24, 3, rw) F(MCLKSEL, 23, 1, rw) F(SPIFE, 17, 1, rw)       \
    F(ENHBUF, 16, 1, rw) F(ON, 15, 1, rw) F(SIDL, 13, 1, rw) F(DISSDO, 12, 1, rw)              \
    F(MODE32, 11, 1, rw) F(MODE16, 10, 1, rw) F(SMP, 9, 1, rw) F(CKE, 8, 1, rw)                \
    F(SSEN, 7, 1, rw) F(CKP, 6, 1, rw) F(MSTEN, 5, 1, rw) F(DISSDI, 4, 1, rw)                  \
    F(STXISEL, 2, 2, rw) F(SRXISEL, 0, 2, rw))                                                 \
  R(SPI1STAT, 0x1F805810u, 1, 0x00000008u, steady,                                             \
    F(RXBUFELM, 24, 5, ro) F(TXBUFELM, 16, 5, ro) F(FRMERR, 12, 1, rc) F(SPIBUSY, 11, 1, ro)   \
    F(SPITUR, 8, 1, ro) F(SRMT, 7, 1, ro) F(SPIROV, 6, 1, rc) F(SPIRBE, 5, 1, ro)              \
    F(SPITBE, 3, 1, ro) F(SPITBF, 1, 1, ro) F(SPIRBF, 0, 1, ro))                               \
  R(SPI1BUF, 0x1F805820u, 0, 0x00000000u, pops,                                                \
    F(SPI1BUF, 0, 32, rw))                                                                     \
  R(SPI1BRG, 0x1F805830u, 1, 0x00000000u, steady,                                              \
    F(SPI1BRG, 0, 13, rw))                                                                     \
  R(SPI1CON2, 0x1F805840u, 1, 0x00000000u, steady,                                             \
    F(SPISGNEXT, 15, 1, rw) F(FRMERREN, 12, 1, rw) F(SPIROVEN, 11, 1, rw)                      \
    F(SPITUREN, 10, 1, rw) F(IGNROV, 9, 1, rw) F(IGNTUR, 8, 1, rw) F(AUDEN, 7, 1, rw)          \
    F(AUDMONO, 3, 1, rw) F(AUDMOD, 0, 2, rw))                                                  \
  /* UART2 */                                                                                  \
  R(U2MODE, 0x1F806200u, 1, 0x00000000u, steady,                                               \
    F(ON, 15, 1, rw) F(SIDL, 13, 1, rw) F(IREN, 12, 1, rw) F(RTSMD, 11, 1, rw)                 \
    F(UEN, 8, 2, rw) F(WAKE, 7, 1, rw) F(LPBACK, 6, 1, rw) F(ABAUD, 5, 1, rw)                  \
    F(RXINV, 4, 1, rw) F(BRGH, 3, 1, rw) F(PDSEL, 1, 2, rw) F(STSEL, 0, 1, rw))                \
  R(U2STA, 0x1F806210u, 1, 0x00000110u, steady,                                                \
    F(ADM_EN, 24, 1, rw) F(ADDR, 16, 8, rw) F(UTXISEL, 14, 2, rw) F(UTXINV, 13, 1, rw)         \
    F(URXEN, 12, 1, rw) F(UTXBRK, 11, 1, rw) F(UTXEN, 10, 1, rw) F(UTXBF, 9, 1, ro)            \
    F(TRMT, 8, 1, ro) F(URXISEL, 6, 2, rw) F(ADDEN, 5, 1, rw) F(RIDLE, 4, 1, ro)               \
    F(PERR, 3, 1, ro) F(FERR, 2, 1, ro) F(OERR, 1, 1, rc) F(URXDA, 0, 1, ro))                  \
  R(U2TXREG, 0x1F806220u, 0, 0x00000000u, steady,                                              \
    F(TX, 0, 9, cmd))                                                                          \
  R(U2RXREG, 0x1F806230u, 0, 0x00000000u, pops,                                                \
    F(RX, 0, 9, ro))                                                                           \
  R(U2BRG, 0x1F806240u, 1, 0x00000000u, steady,                                                \
    F(BRG, 0, 16, rw))                                                                         \
  /* ADC1 */                                                                                   \
  R(AD1CON1, 0x1F809000u, 1, 0x00000000u, steady,                                              \
    F(ON, 15, 1, rw) F(SIDL, 13, 1, rw) F(FORM, 8, 3, rw) F(SSRC, 5, 3, rw)                    \
    F(CLRASAM, 4, 1, rw) F(ASAM, 2, 1, rw) F(SAMP, 1, 1, rw) F(DONE, 0, 1, rw))                \
  R(AD1CON2, 0x1F809010u, 1, 0x00000000u, steady,                                              \
    F(VCFG, 13, 3, rw) F(OFFCAL, 12, 1, rw) F(CSCNA, 10, 1, rw) F(BUFS, 7, 1, ro)              \
    F(SMPI, 2, 4, rw) F(BUFM, 1, 1, rw) F(ALTS, 0, 1, rw))                                     \
  R(AD1CON3, 0x1F809020u, 1, 0x00000000u, steady,                                              \
    F(ADRC, 15, 1, rw) F(SAMC, 8, 5, rw) F(ADCS, 0, 8, rw))                                    \
  R(AD1CHS, 0x1F809040u, 1, 0x00000000u, steady,                                               \
    F(CH0NB, 31, 1, rw) F(CH0SB, 24, 4, rw) F(CH0NA, 23, 1, rw) F(CH0SA, 16, 4, rw))           \
  R(AD1CSSL, 0x1F809050u, 1, 0x00000000u, steady,                                              \
    F(CSSL0, 0, 1, rw) F(CSSL1, 1, 1, rw) F(CSSL2, 2, 1, rw) F(CSSL3, 3, 1, rw)                \
    F(CSSL4, 4, 1, rw) F(CSSL5, 5, 1, rw) F(CSSL6, 6, 1, rw) F(CSSL7, 7, 1, rw)                \
    F(CSSL8, 8, 1, rw) F(CSSL9, 9, 1, rw) F(CSSL10, 10, 1, rw) F(CSSL11, 11, 1, rw)            \
    F(CSSL12, 12, 1, rw) F(CSSL13, 13, 1, rw) F(CSSL14, 14, 1, rw) F(CSSL15, 15, 1, rw))       \
  R(ADC1BUF0, 0x1F809070u, 0, 0x00000000u, steady,                                             \
    F(ADC1BUF0, 0, 32, ro))                                                                    \
  /* Comparators */                                                                            \
  R(CM1CON, 0x1F80A000u, 1, 0x000000C3u, steady, KESTREL_CMCON_FIELDS(F))                      \
  R(CM2CON, 0x1F80A010u, 1, 0x000000C3u, steady, KESTREL_CMCON_FIELDS(F))                      \
  R(CM3CON, 0x1F80A020u, 1, 0x000000C3u, steady, KESTREL_CMCON_FIELDS(F))                      \
  R(CMSTAT, 0x1F80A060u, 1, 0x00000000u, steady,                                               \
    F(SIDL, 13, 1, rw) F(C3OUT, 2, 1, ro) F(C2OUT, 1, 1, ro) F(C1OUT, 0, 1, ro))               \
  /* Oscillator, configuration, system key, reset */                                           \
  R(OSCCON, 0x1F80F000u, 1, 0x00000000u, steady,                                               \
    F(PLLODIV, 27, 3, ro) F(FRCDIV, 24, 3, ro) F(SOSCRDY, 22, 1, ro) F(PBDIVRDY, 21, 1, ro)    \
    F(PBDIV, 19, 2, rw) F(PLLMULT, 16, 3, ro) F(COSC, 12, 3, ro) F(NOSC, 8, 3, rw)             \
    F(CLKLOCK, 7, 1, ro) F(ULOCK, 6, 1, ro) F(SLOCK, 5, 1, ro) F(SLPEN, 4, 1, rw)              \
    F(CF, 3, 1, ro) F(UFRCEN, 2, 1, ro) F(SOSCEN, 1, 1, rw) F(OSWEN, 0, 1, rw))                \
  R(OSCTUN, 0x1F80F010u, 1, 0x00000000u, steady,                                               \
    F(TUN, 0, 6, rw))                                                                          \
  R(CFGCON, 0x1F80F200u, 0, 0x0000000Bu, steady,                                               \
    F(IOLOCK, 13, 1, rw) F(PMDLOCK, 12, 1, rw) F(JTAGEN, 3, 1, rw) F(TROEN, 1, 1, rw)          \
    F(TDOEN, 0, 1, rw))                                                                        \
  R(DEVID, 0x1F80F220u, 0, 0x04D00053u, steady,                                                \
    F(VER, 28, 4, ro) F(DEVID, 0, 28, ro))                                                     \
  R(SYSKEY, 0x1F80F230u, 0, 0x00000000u, steady,                                               \
    F(SYSKEY, 0, 32, cmd))                                                                     \
  R(RCON, 0x1F80F600u, 1, 0x00000003u, steady,                                                 \
    F(CMR, 9, 1, rw) F(VREGS, 8, 1, rw) F(EXTR, 7, 1, rw) F(SWR, 6, 1, rw) F(WDTO, 4, 1, rw)   \
    F(SLEEP, 3, 1, rw) F(IDLE, 2, 1, rw) F(BOR, 1, 1, rw) F(POR, 0, 1, rw))                    \
  /* Peripheral pin select, inputs */                                                          \
  R(IC1R, 0x1F80FA28u, 0, 0x00000000u, steady,                                                 \
    F(IC1R, 0, 4, rw))                                                                         \
  R(U2RXR, 0x1F80FA58u, 0, 0x00000000u, steady,                                                \
    F(U2RXR, 0, 4, rw))                                                                        \
  R(SDI1R, 0x1F80FA84u, 0, 0x00000000u, steady,                                                \
    F(SDI1R, 0, 4, rw))                                                                        \
  /* Peripheral pin select, outputs (none for RB6 and RB12) */                                 \
  R(RPA0R, 0x1F80FB00u, 0, 0x00000000u, steady,                                                \
    F(RPA0R, 0, 4, rw))                                                                        \
  R(RPA1R, 0x1F80FB04u, 0, 0x00000000u, steady,                                                \
    F(RPA1R, 0, 4, rw))                                                                        \
  R(RPA2R, 0x1F80FB08u, 0, 0x00000000u, steady,                                                \
    F(RPA2R, 0, 4, rw))                                                                        \
  R(RPA3R, 0x1F80FB0Cu, 0, 0x00000000u, steady,                                                \
    F(RPA3R, 0, 4, rw))                                                                        \
  R(RPA4R, 0x1F80FB10u, 0, 0x00000000u, steady,                                                \
    F(RPA4R, 0, 4, rw))                                                                        \
  R(RPB0R, 0x1F80FB2Cu, 0, 0x00000000u, steady,                                                \
    F(RPB0R, 0, 4, rw))                                                                        \
  R(RPB1R, 0x1F80FB30u, 0, 0x00000000u, steady,                                                \
    F(RPB1R, 0, 4, rw))                                                                        \
  R(RPB2R, 0x1F80FB34u, 0, 0x00000000u, steady,                                                \
    F(RPB2R, 0, 4, rw))                                                                        \
  R(RPB3R, 0x1F80FB38u, 0, 0x00000000u, steady,                                                \
    F(RPB3R, 0, 4, rw))                                                                        \
  R(RPB4R, 0x1F80FB3Cu, 0, 0x00000000u, steady,                                                \
    F(RPB4R, 0, 4, rw))                                                                        \
  R(RPB5R, 0x1F80FB40u, 0, 0x00000000u, steady,                                                \
    F(RPB5R, 0, 4, rw))                                                                        \
  R(RPB7R, 0x1F80FB48u, 0, 0x00000000u, steady,                                                \
    F(RPB7R, 0, 4, rw))                                                                        \
  R(RPB8R, 0x1F80FB4Cu, 0, 0x00000000u, steady,                                                \
    F(RPB8R, 0, 4, rw))                                                                        \
  R(RPB9R, 0x1F80FB50u, 0, 0x00000000u, steady,                                                \
    F(RPB9R, 0, 4, rw))                                                                        \
  R(RPB10R, 0x1F80FB54u, 0, 0x00000000u, steady,                                               \
    F(RPB10R, 0, 4, rw))                                                                       \
  R(RPB11R, 0x1F80FB58u, 0, 0x00000000u, steady,                                               \
    F(RPB11R, 0, 4, rw))                                                                       \
  R(RPB13R, 0x1F80FB60u, 0, 0x00000000u, steady,                                               \
    F(RPB13R, 0, 4, rw))                                                                       \
  R(RPB14R, 0x1F80FB64u, 0, 0x00000000u, steady,                                               \
    F(RPB14R, 0, 4, rw))                                                                       \
  R(RPB15R, 0x1F80FB68u, 0, 0x00000000u, steady,                                               \
    F(RPB15R, 0, 4, rw))                                                                       \
  /* Interrupt controller */                                                                   \
  R(INTCON, 0x1F881000u, 1, 0x00000000u, steady,                                               \
    F(MVEC, 12, 1, rw) F(TPC, 8, 3, rw) F(INT4EP, 4, 1, rw) F(INT3EP, 3, 1, rw)                \
    F(INT2EP, 2, 1, rw) F(INT1EP, 1, 1, rw) F(INT0EP, 0, 1, rw))                               \
  R(INTSTAT, 0x1F881010u, 0, 0x00000000u, steady,                                              \
    F(SRIPL, 8, 3, ro) F(VEC, 0, 6, ro))                                                       \
  R(IFS0, 0x1F881030u, 1, 0x00000000u, steady, KESTREL_FLAGS_LOW_FIELDS(F, IF))                \
  R(IFS1, 0x1F881040u, 1, 0x00000000u, steady, KESTREL_FLAGS_HIGH_FIELDS(F, IF))               \
  R(IEC0, 0x1F881060u, 1, 0x00000000u, steady, KESTREL_FLAGS_LOW_FIELDS(F, IE))                \
  R(IEC1, 0x1F881070u, 1, 0x00000000u, steady, KESTREL_FLAGS_HIGH_FIELDS(F, IE))               \
  R(IPC0, 0x1F881090u, 1, 0x00000000u, steady, KESTREL_IPC_FIELDS(F))                          \
  R(IPC1, 0x1F8810A0u, 1, 0x00000000u, steady, KESTREL_IPC_FIELDS(F))                          \
  R(IPC2, 0x1F8810B0u, 1, 0x00000000u, steady, KESTREL_IPC_FIELDS(F))                          \
  R(IPC3, 0x1F8810C0u, 1, 0x00000000u, steady, KESTREL_IPC_FIELDS(F))                          \
  R(IPC4, 0x1F8810D0u, 1, 0x00000000u, steady, KESTREL_IPC_FIELDS(F))                          \
  R(IPC5, 0x1F8810E0u, 1, 0x00000000u, steady, KESTREL_IPC_FIELDS(F))                          \
  R(IPC6, 0x1F8810F0u, 1, 0x00000000u, steady, KESTREL_IPC_FIELDS(F))                          \
  R(IPC7, 0x1F881100u, 1, 0x00000000u, steady, KESTREL_IPC_FIELDS(F))                          \
  R(IPC8, 0x1F881110u, 1, 0x00000000u, steady, KESTREL_IPC_FIELDS(F))                          \
  R(IPC9, 0x1F881120u, 1, 0x00000000u, steady, KESTREL_IPC_FIELDS(F))                          \
  R(IPC10, 0x1F881130u, 1, 0x00000000u, steady, KESTREL_IPC_FIELDS(F))                         \
  /* Bus matrix */                                                                             \
  R(BMXCON, 0x1F882000u, 1, 0x001F0041u, steady,                                               \
    F(BMXERRIXI, 20, 1, rw) F(BMXERRICD, 19, 1, rw) F(BMXERRDMA, 18, 1, rw)                    \
    F(BMXERRDS, 17, 1, rw) F(BMXERRIS, 16, 1, rw) F(BMXWSDRM, 6, 1, rw) F(BMXARB, 0, 3, rw))   \
  /* DMA controller and channel 1 */                                                           \
  R(DMACON, 0x1F883000u, 1, 0x00000000u, steady,                                               \
    F(ON, 15, 1, rw) F(SUSPEND, 12, 1, rw) F(DMABUSY, 11, 1, ro))                              \
  R(DMASTAT, 0x1F883010u, 0, 0x00000000u, steady,                                              \
    F(RDWR, 3, 1, ro) F(DMACH, 0, 3, ro))                                                      \
  R(DMAADDR, 0x1F883020u, 0, 0x00000000u, steady,                                              \
    F(DMAADDR, 0, 32, ro))                                                                     \
  R(DCH1CON, 0x1F883120u, 1, 0x00000000u, steady,                                              \
    F(CHBUSY, 15, 1, ro) F(CHCHNS, 8, 1, rw) F(CHEN, 7, 1, rw) F(CHAED, 6, 1, rw)              \
    F(CHCHN, 5, 1, rw) F(CHAEN, 4, 1, rw) F(CHEDET, 2, 1, ro) F(CHPRI, 0, 2, rw))              \
  R(DCH1ECON, 0x1F883130u, 1, 0x00FFFF00u, steady,                                             \
    F(CHAIRQ, 16, 8, rw) F(CHSIRQ, 8, 8, rw) F(CFORCE, 7, 1, cmd) F(CABORT, 6, 1, cmd)         \
    F(PATEN, 5, 1, rw) F(SIRQEN, 4, 1, rw) F(AIRQEN, 3, 1, rw))                                \
  R(DCH1INT, 0x1F883140u, 1, 0x00000000u, steady,                                              \
    F(CHERIE, 16, 1, rw) F(CHTAIE, 17, 1, rw) F(CHCCIE, 18, 1, rw) F(CHBCIE, 19, 1, rw)        \
    F(CHDHIE, 20, 1, rw) F(CHDDIE, 21, 1, rw) F(CHSHIE, 22, 1, rw) F(CHSDIE, 23, 1, rw)        \
    F(CHERIF, 0, 1, rw) F(CHTAIF, 1, 1, rw) F(CHCCIF, 2, 1, rw) F(CHBCIF, 3, 1, rw)            \
    F(CHDHIF, 4, 1, rw) F(CHDDIF, 5, 1, rw) F(CHSHIF, 6, 1, rw) F(CHSDIF, 7, 1, rw))           \
  R(DCH1SSA, 0x1F883150u, 1, 0x00000000u, steady,                                              \
    F(CHSSA, 0, 32, rw))                                                                       \
  R(DCH1DSA, 0x1F883160u, 1, 0x00000000u, steady,                                              \
    F(CHDSA, 0, 32, rw))                                                                       \
  R(DCH1SSIZ, 0x1F883170u, 1, 0x00000000u, steady,                                             \
    F(CHSSIZ, 0, 16, rw))                                                                      \
  R(DCH1DSIZ, 0x1F883180u, 1, 0x00000000u, steady,                                             \
    F(CHDSIZ, 0, 16, rw))                                                                      \
  R(DCH1SPTR, 0x1F883190u, 0, 0x00000000u, steady,                                             \
    F(CHSPTR, 0, 16, ro))                                                                      \
  R(DCH1DPTR, 0x1F8831A0u, 0, 0x00000000u, steady,                                             \
    F(CHDPTR, 0, 16, ro))                                                                      \
  R(DCH1CSIZ, 0x1F8831B0u, 1, 0x00000000u, steady,                                             \
    F(CHCSIZ, 0, 16, rw))                                                                      \
  R(DCH1CPTR, 0x1F8831C0u, 0, 0x00000000u, steady,                                             \
    F(CHCPTR, 0, 16, ro))                                                                      \
  R(DCH1DAT, 0x1F8831D0u, 1, 0x00000000u, steady,                                              \
    F(CHPDAT, 0, 8, rw))                                                                       \
  /* Prefetch cache */                                                                         \
  R(CHECON, 0x1F884000u, 1, 0x00000007u, steady,                                               \
    F(CHECOH, 16, 1, rw) F(DCSZ, 8, 2, rw) F(PREFEN, 4, 2, rw) F(PFMWS, 0, 3, rw))             \
  /* Port A */                                                                                 \
  R(ANSELA, 0x1F886000u, 1, 0x00000003u, steady,                                               \
    F(ANSA0, 0, 1, rw) F(ANSA1, 1, 1, rw))                                                     \
  R(TRISA, 0x1F886010u, 1, 0x0000001Fu, steady, KESTREL_PORTA_BITS(F, TRISA))                  \
  R(PORTA, 0x1F886020u, 1, 0x00000000u, pure, KESTREL_PORTA_BITS(F, RA))                       \
  R(LATA, 0x1F886030u, 1, 0x00000000u, steady, KESTREL_PORTA_BITS(F, LATA))                    \
  R(ODCA, 0x1F886040u, 1, 0x00000000u, steady, KESTREL_PORTA_BITS(F, ODCA))                    \
  R(CNPUA, 0x1F886050u, 1, 0x00000000u, steady, KESTREL_PORTA_BITS(F, CNPUA))                  \
  R(CNPDA, 0x1F886060u, 1, 0x00000000u, steady, KESTREL_PORTA_BITS(F, CNPDA))                  \
  /* Port B: no RB6 and RB12 (pins 15 and 23 are VBUS and VUSB3V3) */                          \
  R(ANSELB, 0x1F886100u, 1, 0x0000E00Fu, steady,                                               \
    F(ANSB0, 0, 1, rw) F(ANSB1, 1, 1, rw) F(ANSB2, 2, 1, rw) F(ANSB3, 3, 1, rw)                \
    F(ANSB13, 13, 1, rw) F(ANSB14, 14, 1, rw) F(ANSB15, 15, 1, rw))                            \
  R(TRISB, 0x1F886110u, 1, 0x0000EFBFu, steady, KESTREL_PORTB_BITS(F, TRISB))                  \
  R(PORTB, 0x1F886120u, 1, 0x00000000u, pure, KESTREL_PORTB_BITS(F, RB))                       \
  R(LATB, 0x1F886130u, 1, 0x00000000u, steady, KESTREL_PORTB_BITS(F, LATB))                    \
  R(ODCB, 0x1F886140u, 1, 0x00000000u, steady, KESTREL_PORTB_BITS(F, ODCB))                    \
  R(CNPUB, 0x1F886150u, 1, 0x00000000u, steady, KESTREL_PORTB_BITS(F, CNPUB))                  \
  R(CNPDB, 0x1F886160u, 1, 0x00000000u, steady, KESTREL_PORTB_BITS(F, CNPDB))                  \

// The fields of the configuration words that the board reads (DEVCFG0..DEVCFG3 sit at the top
// of boot flash, not among the registers; the images give their values with
// KESTREL_CONFIG_WORDS). KESTREL_CONFIG_TABLE(W, F): W(NAME, INDEX, FIELDS), fields as above.
#define KESTREL_CONFIG_TABLE(W, F)                                                             \
  W(DEVCFG1, 1, F(FNOSC, 0, 3, ro) F(FSOSCEN, 5, 1, ro) F(FPBDIV, 12, 2, ro))                  \
  W(DEVCFG2, 2, F(FPLLMUL, 4, 3, ro) F(FPLLODIV, 16, 3, ro))

// Interrupt request numbers (bit positions across IFS0/IFS1, IEC0/IEC1) and the vector each
// request is dispatched to in multi-vector mode.
// KESTREL_IRQ_TABLE(Q): Q(NAME, IRQ, VECTOR)
#define KESTREL_IRQ_TABLE(Q)                                                                   \
  Q(CT, 0, 0)                                                                                  \
  Q(T1, 4, 4)                                                                                  \
  Q(IC1E, 5, 5)                                                                                \
  Q(IC1, 6, 5)                                                                                 \
  Q(OC1, 7, 6)                                                                                 \
  Q(T2, 9, 8)                                                                                  \
  Q(T3, 14, 12)                                                                                \
  Q(T5, 24, 20)                                                                                \
  Q(AD1, 28, 23)                                                                               \
  Q(RTCC, 30, 25)                                                                              \
  Q(SPI1E, 36, 31)                                                                             \
  Q(SPI1RX, 37, 31)                                                                            \
  Q(SPI1TX, 38, 31)                                                                            \
  Q(U2E, 53, 37)                                                                               \
  Q(U2RX, 54, 37)                                                                              \
  Q(U2TX, 55, 37)                                                                              \
  Q(DMA1, 61, 41)
