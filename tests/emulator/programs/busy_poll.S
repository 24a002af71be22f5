// A busy wait on a register whose base is loaded by the lui just before the loop, as the SPI
// driver's waits are compiled: wait_flag polls IFS0 for Timer 2's flag. The emulator moves over
// the turns before the flag's event and, when the block before ran that lui and the first turn,
// takes the base from the code instead of from the core (BusyWaits::base_after). main calls it
// twice (the block that runs on into the loop from the lui), then enters the loop by a branch
// from elsewhere with the base at IEC0 instead (0x30 further on), whose bit 9 is set: that loop
// must end at its first turn, not wait for the flag. `seen` keeps TMR2 after each wait.
#include "start.inc"

#define T2CON   0xBF800800
#define TMR2    0xBF800810
#define PR2     0xBF800820
#define IEC0SET_ 0xBF881068
#define T2IF    (1 << 9)

        .data
        .globl  seen
seen:   .space  4 * 4

        .text
        .globl  main
        .type   main, @function
main:
        sfr_write PR2, 997
        sfr_write T2CON, 1 << 15        // on, prescale 1:1
        la      $s0, seen
        li      $s1, TMR2
        jal     wait_flag
        nop
        lw      $t0, 0($s1)
        sw      $t0, 0($s0)
        sfr_write IFS0CLR, T2IF
        jal     wait_flag
        nop
        lw      $t0, 0($s1)
        sw      $t0, 4($s0)
        sfr_write IFS0CLR, T2IF
        sfr_write IEC0SET_, T2IF        // interrupts stay off (Status.IE clear)
        lui     $t3, 0xBF88
        addiu   $t3, $t3, 0x30          // the loop's lw reads IEC0
        b       poll
        nop
back:   lw      $t0, 0($s1)
        sw      $t0, 8($s0)
1:      b       1b
        nop
        .size   main, . - main

        .globl  wait_flag
        .type   wait_flag, @function
wait_flag:
        lui     $t3, 0xBF88
poll:   lw      $t0, 0x1030($t3)        // IFS0 (or IEC0 from main's branch)
        andi    $t1, $t0, T2IF
        beqz    $t1, poll
        nop
        lui     $t4, 0xBF88             // set by the lui: main's branch came with 0x30 more
        beq     $t3, $t4, 2f
        nop
        b       back
        nop
2:      jr      $ra
        nop
        .size   wait_flag, . - wait_flag
