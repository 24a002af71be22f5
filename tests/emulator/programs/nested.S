// One interrupt inside another. main raises Timer 2's request (vector 8, priority 3); its
// handler, outer, saves EPC, opens the core to higher levels (Status: IPL 3, EXL off, IE on) and
// raises the core timer's request by software (vector 0, priority 5), which inner takes before
// outer goes on; outer then clears its flag, closes again, restores EPC and returns.
#include "start.inc"

        .data
saved_epc: .word 0

        .section .vector_0, "ax", @progbits
        j       inner
        nop
        .section .vector_8, "ax", @progbits
        j       outer
        nop

        .text
        .globl  main
        .type   main, @function
main:
        sfr_write INTCON, (1<<12)       // MVEC
        sfr_write IPC0, (5<<2)          // vector 0: priority 5
        sfr_write IPC2, (3<<2)          // vector 8: priority 3
        sfr_write IEC0SET, ((1<<9)|1)
        ei
        ehb
        sfr_write IFS0SET, (1<<9)
        b       1f
        nop
1:      b       1b
        nop
        .size   main, . - main

        .type   outer, @function
outer:
        mfc0    $k0, $14
        la      $k1, saved_epc
        sw      $k0, 0($k1)
        mfc0    $k0, $12
        li      $k1, 3
        ins     $k0, $k1, 10, 6         // IPL 3
        ins     $k0, $zero, 1, 1        // EXL off
        ori     $k0, $k0, 1             // IE on
        mtc0    $k0, $12
        ehb
        li      $k1, IFS0SET
        li      $k0, 1
        sw      $k0, 0($k1)             // vector 0's request: inner runs at the next block
        b       2f
        nop
2:      li      $k1, IFS0CLR
        li      $k0, 1 << 9
        sw      $k0, 0($k1)
        di
        ehb
        mfc0    $k0, $12
        ori     $k0, $k0, 2             // EXL on again
        mtc0    $k0, $12
        ehb
        la      $k1, saved_epc
        lw      $k0, 0($k1)
        mtc0    $k0, $14
        ehb
        eret
        .size   outer, . - outer

        .type   inner, @function
inner:
        li      $k1, IFS0CLR
        li      $k0, 1
        sw      $k0, 0($k1)
        eret
        .size   inner, . - inner
