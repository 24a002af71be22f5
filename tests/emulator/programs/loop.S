// Pins RB7 low, spins LOOPS times through a loop whose body is BODY, then sets RB7 and spins.
// The time of RB7's edge tells what the loop cost.
#include "start.inc"

        .globl  main
        .type   main, @function
main:
        li      $t0, 1 << 7
        li      $t1, TRISBCLR
        sw      $t0, 0($t1)
        li      $t2, LOOPS
        li      $t3, 7
        li      $t4, 3
1:      BODY
        addiu   $t2, $t2, -1
        bne     $t2, $zero, 1b
        nop
        li      $t1, LATBSET
        sw      $t0, 0($t1)
2:      b       2b
        nop
        .size   main, . - main
