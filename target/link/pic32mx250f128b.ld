/* Kestrel's images on the PIC32MX250F128B.

   Memories (physical address, size) and the addresses the core reaches them through:
     program flash  0x1D000000  128 KB   KSEG0 0x9D000000 (cached)   code, constants, .data image
     boot flash     0x1FC00000    3 KB   KSEG1 0xBFC00000 (uncached) reset, start-up,
                                                          configuration words in its last 16 bytes
     RAM            0x00000000   32 KB   KSEG0 0x80000000            .data, .bss, the stack
   Sections run at their KSEG addresses and load at the physical ones: the Intel HEX file, made
   from the load addresses, holds physical addresses as device programmers expect.

   Program flash begins with the exception base (EBASE, 4 KB aligned): the general exception
   vector at +0x180 and the interrupt vector table at +0x200, one 32-byte slot per vector
   (vectors.ld, generated). A vector entry of the firmware (section .vector_N, from KESTREL_ISR)
   is a jump to its handler; every unused byte of the table holds a branch-to-self, so an
   interrupt without a handler stops where a debugger finds it.

   Each image sets kestrel_stack_size (--defsym): the stack takes that much from the top of RAM,
   and the link fails if .data and .bss reach into it. */

OUTPUT_ARCH(mips)
ENTRY(_reset)

MEMORY
{
  boot_flash     (rx)  : ORIGIN = 0xBFC00000, LENGTH = 0xBF0
  config_words   (r)   : ORIGIN = 0xBFC00BF0, LENGTH = 0x10
  program_flash  (rx)  : ORIGIN = 0x9D000000, LENGTH = 128K
  ram            (rwx) : ORIGIN = 0x80000000, LENGTH = 32K

  boot_flash_load    : ORIGIN = 0x1FC00000, LENGTH = 0xBF0
  config_words_load  : ORIGIN = 0x1FC00BF0, LENGTH = 0x10
  program_flash_load : ORIGIN = 0x1D000000, LENGTH = 128K
}

INCLUDE registers.ld

_stack_top = ORIGIN(ram) + LENGTH(ram);

SECTIONS
{
  /* Boot flash: the reset vector runs the start-up; the bootstrap exception vector at +0x380.
     Gaps hold a branch to itself (beq $0, $0, -1) and the nop of its delay slot, written as
     bytes in memory order. */
  .boot :
  {
    KEEP(*(.reset))
    . = 0x380;
    KEEP(*(.bootstrap_exception))
  } > boot_flash AT > boot_flash_load =0xFFFF001000000000

  /* DEVCFG3, DEVCFG2, DEVCFG1, DEVCFG0 at 0xBFC00BF0, 0xBFC00BF4, 0xBFC00BF8, 0xBFC00BFC. */
  .config_words :
  {
    KEEP(*(.devcfg3))
    . = 0x4;
    KEEP(*(.devcfg2))
    . = 0x8;
    KEEP(*(.devcfg1))
    . = 0xC;
    KEEP(*(.devcfg0))
    . = 0x10;
  } > config_words AT > config_words_load

  INCLUDE vectors.ld

  .text :
  {
    *(.text.startup .text.startup.*)
    *(.text .text.*)
  } > program_flash AT > program_flash_load

  .rodata :
  {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > program_flash AT > program_flash_load

  .data :
  {
    . = ALIGN(4);
    _data_start = .;
    *(.data .data.*)
    *(.sdata .sdata.*)
    . = ALIGN(4);
    _data_end = .;
  } > ram AT > program_flash_load
  /* The start-up reads the load image through KSEG0. */
  _data_load = LOADADDR(.data) | 0x80000000;

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _bss_start = .;
    *(.sbss .sbss.*)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _bss_end = .;
  } > ram

  /* The stack loads nothing; its segment gives RAM's physical address, as a load address. */
  .stack _stack_top - kestrel_stack_size (NOLOAD) : AT(ADDR(.stack) & 0x1FFFFFFF)
  {
    _stack_limit = .;
    . += kestrel_stack_size;
  } > ram

  /* Not loaded: the image's name (startup/image_note.S), build and debugging information. */
  .note.kestrel.image 0 : { KEEP(*(.note.kestrel.image)) }
  .mdebug.abi32 0 : { KEEP(*(.mdebug.abi32)) }
  .comment 0 : { *(.comment) }
  .gnu.attributes 0 : { KEEP(*(.gnu.attributes)) }
  .pdr 0 : { *(.pdr) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_info 0 : { *(.debug_info) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_frame 0 : { *(.debug_frame) }
  .debug_str 0 : { *(.debug_str) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_macro 0 : { *(.debug_macro) }
  .debug_addr 0 : { *(.debug_addr) }
  .debug_str_offsets 0 : { *(.debug_str_offsets) }

  /* No unwinding (no exceptions), no destructors at exit (main never returns), no notes but
     the image's name, and the MIPS ABI records, which describe objects, not the image. Every other section must be placed
     above: images link with --orphan-handling=error. */
  /DISCARD/ :
  {
    *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options)
    *(.eh_frame) *(.eh_frame_hdr) *(.gcc_except_table*) *(.note.*)
    *(.fini_array*) *(.dtors*)
  }
}

_kestrel_ebase = ADDR(.exception_vectors);
ASSERT(ADDR(.exception_vectors) % 4096 == 0, "EBASE must be 4 KB aligned")
ASSERT(_bss_end <= _stack_limit, "RAM: .data and .bss reach into the stack (kestrel_stack_size)")
ASSERT(kestrel_stack_size % 8 == 0, "kestrel_stack_size must keep the stack 8-byte aligned")
ASSERT(DEFINED(kestrel_devcfg0) && DEFINED(kestrel_devcfg1) && DEFINED(kestrel_devcfg2) && DEFINED(kestrel_devcfg3),
       "the image must give its configuration words (KESTREL_CONFIG_WORDS)")
