// Register reads in a row while Timer 2's period match falls due among them: Timer 2 runs with
// PR2 = PERIOD, and one block reads IFS0 forty-eight times, keeping each value in `seen`. The
// match sets T2IF (IFS0 bit 9) during the charge of one of the reads, which then sees it: the
// emulator's quiet read (Board::sfr_read_quiet) must leave every read whose charge an event falls
// in to the full read, which fires the event first.
#include "start.inc"

#define T2CON 0xBF800800
#define PR2   0xBF800820

        .data
        .globl  seen
seen:   .space  48 * 4

        .text
        .globl  main
        .type   main, @function
main:
        sfr_write PR2, PERIOD
        sfr_write T2CON, 1 << 15        // on, prescale 1:1
        li      $t1, IFS0
        la      $t2, seen
        .rept   48
        lw      $t0, 0($t1)
        sw      $t0, 0($t2)
        addiu   $t2, $t2, 4
        .endr
1:      b       1b
        nop
        .size   main, . - main
