// Stores to RAM of every width, through KSEG0 and KSEG1, each read back through the other
// segment: the words at 0x80000100.. end up 0x11223344, 0x5566BEEF, 0xCAFE0000 | the first
// word's top byte, and the sum of what the loads saw.
#include "start.inc"

        .text
        .globl  main
        .type   main, @function
main:
        li      $t1, 0x80000100         // KSEG0
        li      $t2, 0xA0000100         // the same RAM through KSEG1
        li      $t0, 0x11223344
        sw      $t0, 0($t1)
        li      $t0, 0x5566
        sh      $t0, 6($t2)
        li      $t0, 0xBEEF
        sh      $t0, 4($t1)
        lbu     $t3, 3($t2)             // 0x11
        li      $t0, 0xCAFE
        sh      $t0, 10($t2)
        sb      $t3, 8($t1)
        lw      $t4, 0($t2)
        lw      $t5, 4($t2)
        lw      $t6, 8($t1)
        addu    $t4, $t4, $t5
        addu    $t4, $t4, $t6
        sw      $t4, 12($t2)
1:      b       1b
        nop
        .size   main, . - main
