// Timer 2's request (IRQ 9, vector 8) at priority 3, raised by software (IFS0SET). The handler
// records what the core handed it (Cause, EPC, Status) and how often it ran, clears the flag
// and returns with eret; main records where it resumed and then sets RB7.
//   -DMASKED     interrupts stay disabled (no ei)
//   -DIPL=n      main runs at Status.IPL n
//   -DLATE=n     the request is raised while the core refuses it and stays pending through a few
//                blocks; then Status changes: 1 ei (taken), 2 mtc0 lowers IPL from 3 to 2 (taken),
//                3 di, after which the request's priority is raised above IPL (refused). main
//                records in resume_at the instruction after the change.
#include "start.inc"

        .data
        .globl  seen_cause, seen_epc, seen_status, handled, resume_at, finished
seen_cause:  .word 0
seen_epc:    .word 0
seen_status: .word 0
handled:     .word 0
resume_at:   .word 0
finished:    .word 0

// Status.IPL to LEVEL, through $t1 and $t0.
        .macro  set_ipl level
        mfc0    $t0, $12
        li      $t1, \level
        ins     $t0, $t1, 10, 6
        mtc0    $t0, $12
        .endm

// Where main goes on, LABEL, into resume_at.
        .macro  record_resume label
        la      $t0, \label
        la      $t1, resume_at
        sw      $t0, 0($t1)
        .endm

// Eight turns of a loop: blocks that change nothing but $t2.
        .macro  spin
        li      $t2, 8
9:      addiu   $t2, $t2, -1
        bnez    $t2, 9b
        nop
        .endm

        .section .vector_8, "ax", @progbits
        j       handler
        nop

        .text
        .globl  main
        .type   main, @function
main:
        li      $t0, 1 << 7
        li      $t1, TRISBCLR
        sw      $t0, 0($t1)
        li      $t1, INTCON
        li      $t0, 1 << 12            // MVEC
        sw      $t0, 0($t1)
        li      $t1, IPC2
        li      $t0, 3 << 2             // vector 8: priority 3, sub-priority 0
        sw      $t0, 0($t1)
        li      $t1, IEC0SET
        li      $t0, 1 << 9
        sw      $t0, 0($t1)
#ifdef LATE
#if LATE != 1
        set_ipl 3
        ei
        ehb
#endif
        record_resume after_change
        sfr_write IFS0SET, 1 << 9
        spin
#if LATE == 1
        ei
#elif LATE == 2
        set_ipl 2
#else
        di
#endif
        .globl  after_change            // QEMU ends a block after an instruction that changes Status
after_change:
        ehb
        spin
#if LATE == 3
        sfr_write IPC2, 5 << 2          // above IPL 3, while interrupts are disabled
        spin
#endif
#else
#ifdef IPL
        set_ipl IPL
        ehb
#endif
#ifndef MASKED
        ei
        ehb
#endif
        record_resume resume
        sfr_write IFS0SET, 1 << 9
#endif
        b       resume
        nop
        .globl  resume
resume:
        li      $t0, 1
        la      $t1, finished
        sw      $t0, 0($t1)
        li      $t0, 1 << 7
        li      $t1, LATBSET
        sw      $t0, 0($t1)
1:      b       1b
        nop
        .size   main, . - main

        .type   handler, @function
handler:
        mfc0    $k0, $13
        la      $k1, seen_cause
        sw      $k0, 0($k1)
        mfc0    $k0, $14
        la      $k1, seen_epc
        sw      $k0, 0($k1)
        mfc0    $k0, $12
        la      $k1, seen_status
        sw      $k0, 0($k1)
        la      $k1, handled
        lw      $k0, 0($k1)
        addiu   $k0, $k0, 1
        sw      $k0, 0($k1)
        li      $k1, IFS0CLR
        li      $k0, 1 << 9
        sw      $k0, 0($k1)
        eret
        .size   handler, . - handler
