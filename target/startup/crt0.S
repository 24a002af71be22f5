// Start-up of every Kestrel image on the PIC32MX250F128B: from the reset vector to main.
//
// The core leaves reset at 0xBFC00000 (boot flash, KSEG1, uncached) with Status.BEV and
// Status.ERL set, interrupts off. In order:
//   1. the stack pointer to the top of RAM;
//   2. KSEG0 made cacheable (Config.K0 = 3), so that program flash is read through the
//      prefetch cache;
//   3. the exception base (EBASE) to the vector table the linker script places at the start of
//      program flash, the vector spacing (IntCtl.VS) to the table's, interrupts through the
//      vector table (Cause.IV), then Status: BEV, ERL, EXL, user mode, IPL and IE cleared.
//      The interrupt controller's multi-vector mode (INTCON.MVEC) and the global interrupt
//      enable are the firmware's: INTEnableSystemMultiVectoredInt in main;
//   4. .data copied from its load image in program flash, .bss cleared;
//   5. the static constructors (.init_array);
//   6. main, which never returns; if it did, the core would wait here for good.
//
// Exceptions other than interrupts, and interrupts whose vector has no handler, end in a loop
// that branches to itself (see the linker script), where a debugger finds them.

        .set    noreorder

        // CP0 registers: number, select.
        #define C0_STATUS   $12, 0
        #define C0_INTCTL   $12, 1
        #define C0_CAUSE    $13, 0
        #define C0_EBASE    $15, 1
        #define C0_CONFIG   $16, 0

        .section .reset, "ax", @progbits
        .globl  _reset
        .ent    _reset
_reset:
        la      $sp, _stack_top

        // Config.K0 (bits 2..0) = 3: KSEG0 cacheable.
        mfc0    $t0, C0_CONFIG
        li      $t1, 3
        ins     $t0, $t1, 0, 3
        mtc0    $t0, C0_CONFIG
        ehb

        // EBASE is written while Status.BEV is still set, as the core requires.
        la      $t0, _kestrel_ebase
        mtc0    $t0, C0_EBASE
        // IntCtl.VS (bits 9..5): the spacing of vector entries in units of 32 bytes.
        la      $t1, _kestrel_vector_spacing
        srl     $t1, $t1, 5
        mfc0    $t0, C0_INTCTL
        ins     $t0, $t1, 5, 5
        mtc0    $t0, C0_INTCTL
        // Cause.IV (bit 23): interrupts use the vector table, not the general exception vector.
        mfc0    $t0, C0_CAUSE
        lui     $t1, 0x0080
        or      $t0, $t0, $t1
        mtc0    $t0, C0_CAUSE
        // Status: BEV (22), IPL (15..10), UM (4), ERL (2), EXL (1), IE (0) cleared.
        mfc0    $t0, C0_STATUS
        li      $t1, ~((1 << 22) | (0x3F << 10) | (1 << 4) | (1 << 2) | (1 << 1) | (1 << 0))
        and     $t0, $t0, $t1
        mtc0    $t0, C0_STATUS
        ehb

        // .data: words from the load image (read through KSEG0) to RAM.
        la      $t0, _data_load
        la      $t1, _data_start
        la      $t2, _data_end
1:      beq     $t1, $t2, 2f
        nop
        lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        sw      $t3, 0($t1)
        b       1b
        addiu   $t1, $t1, 4

        // .bss: zero words.
2:      la      $t1, _bss_start
        la      $t2, _bss_end
3:      beq     $t1, $t2, 4f
        nop
        sw      $zero, 0($t1)
        b       3b
        addiu   $t1, $t1, 4

        // Static constructors, in order; s0/s1 survive the calls.
4:      la      $s0, __init_array_start
        la      $s1, __init_array_end
5:      beq     $s0, $s1, 6f
        nop
        lw      $t0, 0($s0)
        jalr    $t0
        addiu   $s0, $s0, 4
        b       5b
        nop

        // main, in KSEG0 program flash.
6:      la      $t0, main
        jalr    $t0
        nop
7:      wait
        b       7b
        nop
        .end    _reset

// The bootstrap exception vector (Status.BEV set, during the steps above): stop here.
        .section .bootstrap_exception, "ax", @progbits
        .globl  _bootstrap_exception
        .ent    _bootstrap_exception
_bootstrap_exception:
        b       _bootstrap_exception
        nop
        .end    _bootstrap_exception

// The general exception vector (EBASE + 0x180): any exception that is not an interrupt.
        .section .general_exception, "ax", @progbits
        .globl  _general_exception
        .ent    _general_exception
_general_exception:
        b       _general_exception
        nop
        .end    _general_exception
