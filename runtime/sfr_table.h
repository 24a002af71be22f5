// The one table of special function registers used by Kestrel's firmware.
//
// Every register appears once, under its data-sheet name, with its physical address on the
// PIC32MX250F128B (the KSEG1 virtual address is this | 0xA0000000). The third column says
// whether the register has CLR, SET and INV companions at +4, +8 and +0xC, which become the
// registers NAMECLR, NAMESET and NAMEINV.
//
// No address is written anywhere else: sfr.h expands this table into register objects on the
// host and into extern volatile words on the chip, the chip's linker script is generated from
// it, and the board names an unclaimed address by looking it up here.
//
// This file has no include guard on purpose: it only defines the table macros.

// KESTREL_SFR_TABLE(R): R(NAME, PHYSICAL_ADDRESS, HAS_CLR_SET_INV)
#define KESTREL_SFR_TABLE(R)                                                                   \
  /* Real-time clock and calendar */                                                           \
  R(RTCCON, 0x1F800200u, 1)                                                                    \
  R(RTCALRM, 0x1F800210u, 1)                                                                   \
  R(RTCTIME, 0x1F800220u, 1)                                                                   \
  R(RTCDATE, 0x1F800230u, 1)                                                                   \
  R(ALRMTIME, 0x1F800240u, 1)                                                                  \
  R(ALRMDATE, 0x1F800250u, 1)                                                                  \
  /* Timers 2, 3, 5 */                                                                         \
  R(T2CON, 0x1F800800u, 1)                                                                     \
  R(TMR2, 0x1F800810u, 1)                                                                      \
  R(PR2, 0x1F800820u, 1)                                                                       \
  R(T3CON, 0x1F800A00u, 1)                                                                     \
  R(TMR3, 0x1F800A10u, 1)                                                                      \
  R(PR3, 0x1F800A20u, 1)                                                                       \
  R(T5CON, 0x1F800E00u, 1)                                                                     \
  R(TMR5, 0x1F800E10u, 1)                                                                      \
  R(PR5, 0x1F800E20u, 1)                                                                       \
  /* Input capture 1 */                                                                        \
  R(IC1CON, 0x1F802000u, 1)                                                                    \
  R(IC1BUF, 0x1F802010u, 0)                                                                    \
  /* Output compare 1 */                                                                       \
  R(OC1CON, 0x1F803000u, 1)                                                                    \
  R(OC1R, 0x1F803010u, 1)                                                                      \
  R(OC1RS, 0x1F803020u, 1)                                                                     \
  /* SPI1 */                                                                                   \
  R(SPI1CON, 0x1F805800u, 1)                                                                   \
  R(SPI1STAT, 0x1F805810u, 1)                                                                  \
  R(SPI1BUF, 0x1F805820u, 0)                                                                   \
  R(SPI1BRG, 0x1F805830u, 1)                                                                   \
  R(SPI1CON2, 0x1F805840u, 1)                                                                  \
  /* UART2 */                                                                                  \
  R(U2MODE, 0x1F806200u, 1)                                                                    \
  R(U2STA, 0x1F806210u, 1)                                                                     \
  R(U2TXREG, 0x1F806220u, 0)                                                                   \
  R(U2RXREG, 0x1F806230u, 0)                                                                   \
  R(U2BRG, 0x1F806240u, 1)                                                                     \
  /* ADC1 */                                                                                   \
  R(AD1CON1, 0x1F809000u, 1)                                                                   \
  R(AD1CON2, 0x1F809010u, 1)                                                                   \
  R(AD1CON3, 0x1F809020u, 1)                                                                   \
  R(AD1CHS, 0x1F809040u, 1)                                                                    \
  R(AD1CSSL, 0x1F809050u, 1)                                                                   \
  R(ADC1BUF0, 0x1F809070u, 0)                                                                  \
  /* Comparators */                                                                            \
  R(CM1CON, 0x1F80A000u, 1)                                                                    \
  R(CM2CON, 0x1F80A010u, 1)                                                                    \
  R(CM3CON, 0x1F80A020u, 1)                                                                    \
  R(CMSTAT, 0x1F80A060u, 1)                                                                    \
  /* Oscillator, system key */                                                                 \
  R(OSCCON, 0x1F80F000u, 1)                                                                    \
  R(OSCTUN, 0x1F80F010u, 1)                                                                    \
  R(CFGCON, 0x1F80F200u, 0)                                                                    \
  R(DEVID, 0x1F80F220u, 0)                                                                     \
  R(SYSKEY, 0x1F80F230u, 0)                                                                    \
  R(RCON, 0x1F80F600u, 1)                                                                      \
  /* Peripheral pin select, inputs */                                                          \
  R(IC1R, 0x1F80FA28u, 0)                                                                      \
  R(U2RXR, 0x1F80FA58u, 0)                                                                     \
  R(SDI1R, 0x1F80FA84u, 0)                                                                     \
  /* Peripheral pin select, outputs */                                                         \
  R(RPA0R, 0x1F80FB00u, 0)                                                                     \
  R(RPA1R, 0x1F80FB04u, 0)                                                                     \
  R(RPA2R, 0x1F80FB08u, 0)                                                                     \
  R(RPA3R, 0x1F80FB0Cu, 0)                                                                     \
  R(RPA4R, 0x1F80FB10u, 0)                                                                     \
  R(RPB0R, 0x1F80FB2Cu, 0)                                                                     \
  R(RPB1R, 0x1F80FB30u, 0)                                                                     \
  R(RPB2R, 0x1F80FB34u, 0)                                                                     \
  R(RPB3R, 0x1F80FB38u, 0)                                                                     \
  R(RPB4R, 0x1F80FB3Cu, 0)                                                                     \
  R(RPB5R, 0x1F80FB40u, 0)                                                                     \
  R(RPB6R, 0x1F80FB44u, 0)                                                                     \
  R(RPB7R, 0x1F80FB48u, 0)                                                                     \
  R(RPB8R, 0x1F80FB4Cu, 0)                                                                     \
  R(RPB9R, 0x1F80FB50u, 0)                                                                     \
  R(RPB10R, 0x1F80FB54u, 0)                                                                    \
  R(RPB11R, 0x1F80FB58u, 0)                                                                    \
  R(RPB13R, 0x1F80FB60u, 0)                                                                    \
  R(RPB14R, 0x1F80FB64u, 0)                                                                    \
  R(RPB15R, 0x1F80FB68u, 0)                                                                    \
  /* Interrupt controller */                                                                   \
  R(INTCON, 0x1F881000u, 1)                                                                    \
  R(INTSTAT, 0x1F881010u, 0)                                                                   \
  R(IFS0, 0x1F881030u, 1)                                                                      \
  R(IFS1, 0x1F881040u, 1)                                                                      \
  R(IEC0, 0x1F881060u, 1)                                                                      \
  R(IEC1, 0x1F881070u, 1)                                                                      \
  R(IPC0, 0x1F881090u, 1)                                                                      \
  R(IPC1, 0x1F8810A0u, 1)                                                                      \
  R(IPC2, 0x1F8810B0u, 1)                                                                      \
  R(IPC3, 0x1F8810C0u, 1)                                                                      \
  R(IPC4, 0x1F8810D0u, 1)                                                                      \
  R(IPC5, 0x1F8810E0u, 1)                                                                      \
  R(IPC6, 0x1F8810F0u, 1)                                                                      \
  R(IPC7, 0x1F881100u, 1)                                                                      \
  R(IPC8, 0x1F881110u, 1)                                                                      \
  R(IPC9, 0x1F881120u, 1)                                                                      \
  R(IPC10, 0x1F881130u, 1)                                                                     \
  /* Bus matrix */                                                                             \
  R(BMXCON, 0x1F882000u, 1)                                                                    \
  /* DMA controller and channel 1 */                                                           \
  R(DMACON, 0x1F883000u, 1)                                                                    \
  R(DMASTAT, 0x1F883010u, 0)                                                                   \
  R(DMAADDR, 0x1F883020u, 0)                                                                   \
  R(DCH1CON, 0x1F883120u, 1)                                                                   \
  R(DCH1ECON, 0x1F883130u, 1)                                                                  \
  R(DCH1INT, 0x1F883140u, 1)                                                                   \
  R(DCH1SSA, 0x1F883150u, 1)                                                                   \
  R(DCH1DSA, 0x1F883160u, 1)                                                                   \
  R(DCH1SSIZ, 0x1F883170u, 1)                                                                  \
  R(DCH1DSIZ, 0x1F883180u, 1)                                                                  \
  R(DCH1SPTR, 0x1F883190u, 0)                                                                  \
  R(DCH1DPTR, 0x1F8831A0u, 0)                                                                  \
  R(DCH1CSIZ, 0x1F8831B0u, 1)                                                                  \
  R(DCH1CPTR, 0x1F8831C0u, 0)                                                                  \
  R(DCH1DAT, 0x1F8831D0u, 1)                                                                   \
  /* Prefetch cache */                                                                         \
  R(CHECON, 0x1F884000u, 1)                                                                    \
  /* Port A */                                                                                 \
  R(ANSELA, 0x1F886000u, 1)                                                                    \
  R(TRISA, 0x1F886010u, 1)                                                                     \
  R(PORTA, 0x1F886020u, 1)                                                                     \
  R(LATA, 0x1F886030u, 1)                                                                      \
  R(ODCA, 0x1F886040u, 1)                                                                      \
  R(CNPUA, 0x1F886050u, 1)                                                                     \
  R(CNPDA, 0x1F886060u, 1)                                                                     \
  /* Port B */                                                                                 \
  R(ANSELB, 0x1F886100u, 1)                                                                    \
  R(TRISB, 0x1F886110u, 1)                                                                     \
  R(PORTB, 0x1F886120u, 1)                                                                     \
  R(LATB, 0x1F886130u, 1)                                                                      \
  R(ODCB, 0x1F886140u, 1)                                                                      \
  R(CNPUB, 0x1F886150u, 1)                                                                     \
  R(CNPDB, 0x1F886160u, 1)

// KESTREL_BITVIEW_TABLE(BEGIN, FIELD, END): the bit views the firmware uses.
//   BEGIN(REG)  FIELD(REG, NAME, FIRST_BIT, WIDTH) ...  END(REG)   gives REGbits.NAME
#define KESTREL_BITVIEW_TABLE(B, F, E)                                                         \
  B(SPI1STAT)                                                                                  \
  F(SPI1STAT, SPIRBF, 0, 1) F(SPI1STAT, SPITBF, 1, 1) F(SPI1STAT, SPITBE, 3, 1)                \
  F(SPI1STAT, SPIRBE, 5, 1) F(SPI1STAT, SPIROV, 6, 1) F(SPI1STAT, SPIBUSY, 11, 1)              \
  E(SPI1STAT)                                                                                  \
  B(SPI1CON)                                                                                   \
  F(SPI1CON, MSTEN, 5, 1) F(SPI1CON, CKP, 6, 1) F(SPI1CON, CKE, 8, 1)                          \
  F(SPI1CON, MODE16, 10, 1) F(SPI1CON, MODE32, 11, 1) F(SPI1CON, DISSDO, 12, 1)               \
  F(SPI1CON, ON, 15, 1)                                                                        \
  E(SPI1CON)                                                                                   \
  B(TRISA)                                                                                     \
  F(TRISA, TRISA0, 0, 1) F(TRISA, TRISA1, 1, 1) F(TRISA, TRISA2, 2, 1)                         \
  F(TRISA, TRISA3, 3, 1) F(TRISA, TRISA4, 4, 1)                                                \
  E(TRISA)                                                                                     \
  B(TRISB)                                                                                     \
  F(TRISB, TRISB0, 0, 1) F(TRISB, TRISB1, 1, 1) F(TRISB, TRISB2, 2, 1)                         \
  F(TRISB, TRISB3, 3, 1) F(TRISB, TRISB4, 4, 1) F(TRISB, TRISB5, 5, 1)                         \
  F(TRISB, TRISB6, 6, 1) F(TRISB, TRISB7, 7, 1) F(TRISB, TRISB8, 8, 1)                         \
  F(TRISB, TRISB9, 9, 1) F(TRISB, TRISB10, 10, 1) F(TRISB, TRISB11, 11, 1)                     \
  F(TRISB, TRISB12, 12, 1) F(TRISB, TRISB13, 13, 1) F(TRISB, TRISB14, 14, 1)                   \
  F(TRISB, TRISB15, 15, 1)                                                                     \
  E(TRISB)                                                                                     \
  B(LATB)                                                                                      \
  F(LATB, LATB0, 0, 1) F(LATB, LATB1, 1, 1) F(LATB, LATB2, 2, 1) F(LATB, LATB3, 3, 1)          \
  F(LATB, LATB5, 5, 1) F(LATB, LATB7, 7, 1) F(LATB, LATB8, 8, 1) F(LATB, LATB9, 9, 1)          \
  F(LATB, LATB10, 10, 1) F(LATB, LATB11, 11, 1) F(LATB, LATB14, 14, 1)                         \
  E(LATB)                                                                                      \
  B(OSCCON)                                                                                    \
  F(OSCCON, OSWEN, 0, 1) F(OSCCON, SOSCEN, 1, 1) F(OSCCON, SLPEN, 4, 1)                        \
  F(OSCCON, PBDIV, 19, 2)                                                                      \
  E(OSCCON)                                                                                    \
  B(INTCON)                                                                                    \
  F(INTCON, MVEC, 12, 1)                                                                       \
  E(INTCON)                                                                                    \
  B(IFS0)                                                                                      \
  F(IFS0, IC1IF, 6, 1) F(IFS0, T2IF, 9, 1) F(IFS0, T3IF, 14, 1) F(IFS0, T5IF, 24, 1)           \
  F(IFS0, AD1IF, 28, 1) F(IFS0, RTCCIF, 30, 1)                                                 \
  E(IFS0)                                                                                      \
  B(IEC0)                                                                                      \
  F(IEC0, IC1IE, 6, 1) F(IEC0, T2IE, 9, 1) F(IEC0, T3IE, 14, 1) F(IEC0, T5IE, 24, 1)           \
  F(IEC0, AD1IE, 28, 1) F(IEC0, RTCCIE, 30, 1)                                                 \
  E(IEC0)                                                                                      \
  B(U2STA)                                                                                     \
  F(U2STA, URXDA, 0, 1) F(U2STA, OERR, 1, 1) F(U2STA, FERR, 2, 1) F(U2STA, PERR, 3, 1)         \
  F(U2STA, TRMT, 8, 1) F(U2STA, UTXBF, 9, 1) F(U2STA, UTXEN, 10, 1) F(U2STA, URXEN, 12, 1)     \
  E(U2STA)                                                                                     \
  B(AD1CON1)                                                                                   \
  F(AD1CON1, DONE, 0, 1) F(AD1CON1, SAMP, 1, 1) F(AD1CON1, ASAM, 2, 1) F(AD1CON1, SSRC, 5, 3)  \
  F(AD1CON1, ON, 15, 1)                                                                        \
  E(AD1CON1)                                                                                   \
  B(IC1CON)                                                                                    \
  F(IC1CON, ICM, 0, 3) F(IC1CON, ICBNE, 3, 1) F(IC1CON, ICOV, 4, 1) F(IC1CON, ICTMR, 7, 1)     \
  F(IC1CON, ON, 15, 1)                                                                         \
  E(IC1CON)                                                                                    \
  B(RTCCON)                                                                                    \
  F(RTCCON, RTCCLKON, 6, 1) F(RTCCON, RTCSYNC, 2, 1) F(RTCCON, RTCWREN, 3, 1)                  \
  F(RTCCON, ON, 15, 1)                                                                         \
  E(RTCCON)                                                                                    \
  B(RTCALRM)                                                                                   \
  F(RTCALRM, ARPT, 0, 8) F(RTCALRM, AMASK, 8, 4) F(RTCALRM, ALRMSYNC, 12, 1)                   \
  F(RTCALRM, PIV, 13, 1) F(RTCALRM, CHIME, 14, 1) F(RTCALRM, ALRMEN, 15, 1)                    \
  E(RTCALRM)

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
