// The core timer: two reads of Count around a known loop, a write of Count read straight back,
// then Compare set 1000 counts ahead with the core timer's interrupt (vector 0) at priority 2
// and a wait; the handler records Count and Cause, clears the flag and pushes Compare away; main
// then sets RB7. With -DSLEEP the wait is entered with OSCCON.SLPEN set.
#include "start.inc"

        .data
        .globl  count_before, count_after, count_written, count_compare, count_handler, cause_handler
count_before:   .word 0
count_after:    .word 0
count_written:  .word 0
count_compare:  .word 0
count_handler:  .word 0
cause_handler:  .word 0

        .section .vector_0, "ax", @progbits
        j       handler
        nop

        .text
        .globl  main
        .type   main, @function
main:
        li      $t0, 1 << 7
        li      $t1, TRISBCLR
        sw      $t0, 0($t1)
        mfc0    $t2, $9
        li      $t3, 100
1:      addiu   $t3, $t3, -1
        bne     $t3, $zero, 1b
        nop
        mfc0    $t4, $9
        la      $t1, count_before
        sw      $t2, 0($t1)
        la      $t1, count_after
        sw      $t4, 0($t1)
        li      $t2, 0x12345678
        mtc0    $t2, $9
        mfc0    $t4, $9
        la      $t1, count_written
        sw      $t4, 0($t1)

        li      $t1, INTCON
        li      $t0, 1 << 12
        sw      $t0, 0($t1)
        li      $t1, IPC0
        li      $t0, 2 << 2             // vector 0: priority 2
        sw      $t0, 0($t1)
        li      $t1, IEC0SET
        li      $t0, 1
        sw      $t0, 0($t1)
        mfc0    $t2, $9
        addiu   $t2, $t2, 1000
        mtc0    $t2, $11
        la      $t1, count_compare
        sw      $t2, 0($t1)
#ifdef SLEEP
        li      $t1, SYSKEY             // unlocked for the write of OSCCON
        li      $t0, 0xAA996655
        sw      $t0, 0($t1)
        li      $t0, 0x556699AA
        sw      $t0, 0($t1)
        li      $t1, OSCCONSET
        li      $t0, 1 << 4             // SLPEN
        sw      $t0, 0($t1)
#endif
        ei
        wait
        li      $t0, 1 << 7
        li      $t1, LATBSET
        sw      $t0, 0($t1)
2:      b       2b
        nop
        .size   main, . - main

        .type   handler, @function
handler:
        mfc0    $k0, $9
        la      $k1, count_handler
        sw      $k0, 0($k1)
        mfc0    $k0, $13
        la      $k1, cause_handler
        sw      $k0, 0($k1)
        li      $k1, IFS0CLR
        li      $k0, 1
        sw      $k0, 0($k1)
        mfc0    $k0, $9
        lui     $k1, 0x4000
        addu    $k0, $k0, $k1
        mtc0    $k0, $11
        eret
        .size   handler, . - handler
