// Narrow stores to a register: a word to LATB, then a byte to its second lane, then a byte
// through LATBCLR. Each changes only its own lanes (0x1235, 0xAB35, 0xAB34).
#include "start.inc"

#define LATB 0xBF886130

        .text
        .globl  main
        .type   main, @function
main:
        li      $t1, LATB
        li      $t0, 0x1235
        sw      $t0, 0($t1)
        li      $t0, 0xAB
        sb      $t0, 1($t1)
        li      $t1, LATBCLR
        li      $t0, 0x01
        sb      $t0, 0($t1)
1:      b       1b
        nop
        .size   main, . - main
