// One fault of the emulated core each, chosen with -DFAULT=n:
//   1 break   2 a store to program flash   3 a load where the chip has no memory
//   4 a jump where the chip has no code   5 a reserved instruction   6 a register no device has
//   7 an interrupt whose vector entry is empty   8 a jump into RAM, which holds data only
#include "start.inc"

        .text
        .globl  main
        .type   main, @function
main:
        nop
#if FAULT == 1
        break
#elif FAULT == 2
        li      $t1, 0x9D001000
        sw      $zero, 0($t1)
#elif FAULT == 3
        li      $t1, 0xA0100000
        lw      $t0, 0($t1)
#elif FAULT == 4
        li      $t1, 0x9D100000
        jr      $t1
        nop
#elif FAULT == 5
        .word   0x7C000001
#elif FAULT == 6
        li      $t1, 0xBF8FFF00
        lw      $t0, 0($t1)
#elif FAULT == 7
        li      $t1, INTCON
        li      $t0, 1 << 12
        sw      $t0, 0($t1)
        li      $t1, IPC0 + 0x10 * 1    // IPC1: vector 4 (Timer 1), priority 1
        li      $t0, 1 << 2
        sw      $t0, 0($t1)
        li      $t1, IEC0SET
        li      $t0, 1 << 4
        sw      $t0, 0($t1)
        ei
        li      $t1, IFS0SET
        sw      $t0, 0($t1)
#elif FAULT == 8
        li      $t1, 0x80000100
        jr      $t1
        nop
#endif
        nop
1:      b       1b
        nop
        .size   main, . - main
