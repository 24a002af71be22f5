// Register accesses of every kind the translated code makes, each value kept in `seen`: word
// loads and stores in kernel mode (through KSEG1 and the KSEG0 alias, to plain registers and
// through SET, CLR and INV), which reach the board straight from the translated code
// (unicorn_engine.h), and a halfword load, a byte load and a word load with Status.ERL set, which
// go through QEMU's helpers. Timer 2 runs, so each read of TMR2 shows the cycle it was made at.
#include "start.inc"

#define T2CON   0xBF800800
#define TMR2    0xBF800810
#define PR2     0xBF800820
#define LATB    0xBF886130
#define LATB_K0 0x9F886130      // LATB through KSEG0

        .data
        .globl  seen
seen:   .space  8 * 4

        .text
        .globl  main
        .type   main, @function
main:
        sfr_write PR2, 1000
        sfr_write T2CON, 1 << 15        // on, prescale 1:1
        la      $t2, seen
        li      $t1, TMR2
        lw      $t0, 0($t1)
        sw      $t0, 0($t2)
        lw      $t0, 0($t1)             // one read's cost later
        sw      $t0, 4($t2)
        li      $t1, LATB
        li      $t0, 0x00F0
        sw      $t0, 0($t1)
        li      $t0, 0x0003
        sw      $t0, 8($t1)             // LATBSET
        li      $t0, 0x0010
        sw      $t0, 4($t1)             // LATBCLR
        li      $t0, 0x0101
        sw      $t0, 12($t1)            // LATBINV: 0x01E2, read as 0x01A2 (no RB6)
        li      $t1, LATB_K0
        lw      $t0, 0($t1)
        sw      $t0, 8($t2)
        li      $t1, LATB
        lhu     $t0, 0($t1)             // a halfword: QEMU's helper
        sw      $t0, 12($t2)
        lbu     $t0, 1($t1)             // a byte: QEMU's helper
        sw      $t0, 16($t2)
        mfc0    $t3, $12
        ori     $t4, $t3, 1 << 2        // Status.ERL
        mtc0    $t4, $12
        ehb
        li      $t1, TMR2
        lw      $t0, 0($t1)             // a word with ERL set: QEMU's helper
        sw      $t0, 20($t2)
        mtc0    $t3, $12
        ehb
        lw      $t0, 0($t1)
        sw      $t0, 24($t2)
1:      b       1b
        nop
        .size   main, . - main
