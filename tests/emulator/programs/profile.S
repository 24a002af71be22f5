// A program whose profile is known exactly. main calls leaf CALLS times, middle (which calls
// leaf) NESTED times and tail (which jumps on to leaf without a call of its own) TAILS times,
// then raises Timer 2's request (vector 8) INTERRUPTS times, sets RB7 and waits for good;
// never_called is not called.
// leaf is LEAF instructions long; every function is one block from its entry to its jump, so
// a call costs its instructions and one cycle for the taken branch into it.
#include "start.inc"

#ifndef CALLS
#define CALLS 5
#endif
#ifndef NESTED
#define NESTED 2
#endif
#ifndef TAILS
#define TAILS 4
#endif
#ifndef INTERRUPTS
#define INTERRUPTS 3
#endif

        .section .vector_8, "ax", @progbits
        j       handler
        nop

        .text
        .globl  main
        .type   main, @function
main:
        sfr_write TRISBCLR, (1<<7)
        sfr_write INTCON, (1<<12)       // MVEC
        sfr_write IPC2, (3<<2)          // vector 8: priority 3
        sfr_write IEC0SET, (1<<9)
        ei
        ehb

        li      $s0, CALLS
1:      jal     leaf
        nop
        addiu   $s0, $s0, -1
        bnez    $s0, 1b
        nop

        li      $s0, NESTED
2:      jal     middle
        nop
        addiu   $s0, $s0, -1
        bnez    $s0, 2b
        nop

        li      $s0, TAILS
3:      jal     tail
        nop
        addiu   $s0, $s0, -1
        bnez    $s0, 3b
        nop

        li      $s0, INTERRUPTS
        li      $s1, IFS0SET
        li      $t0, 1 << 9
4:      sw      $t0, 0($s1)             // taken before the next block
        addiu   $s0, $s0, -1
        bnez    $s0, 4b
        nop

        sfr_write LATBSET, (1<<7)
5:      wait
        b       5b
        nop
        .size   main, . - main

// 7 instructions.
        .globl  leaf
        .type   leaf, @function
leaf:
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 1
        jr      $ra
        nop
        .size   leaf, . - leaf

// 4 instructions to the call, 4 after it.
        .globl  middle
        .type   middle, @function
middle:
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        jal     leaf
        nop
        lw      $ra, 4($sp)
        addiu   $sp, $sp, 8
        jr      $ra
        nop
        .size   middle, . - middle

// 3 instructions, the last two the jump on to leaf and its delay slot.
        .globl  tail
        .type   tail, @function
tail:
        addiu   $v1, $v1, 1
        j       leaf
        nop
        .size   tail, . - tail

// Never called: its lines stay unexecuted.
        .globl  never_called
        .type   never_called, @function
never_called:
        addiu   $v0, $v0, 2
        jr      $ra
        nop
        .size   never_called, . - never_called

// 5 instructions and a register write.
        .type   handler, @function
handler:
        li      $k1, IFS0CLR
        li      $k0, 1 << 9
        sw      $k0, 0($k1)
        eret
        .size   handler, . - handler
