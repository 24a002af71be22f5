/* The emulator tests' programs: start-up in boot flash, the exception base at the start of
   program flash (general exception at +0x180, interrupt vectors from +0x200, 32 bytes apart),
   code after it, data in RAM. Sections run at KSEG addresses and load at physical ones, as the
   chip's images do. Unused vector slots hold a branch to itself. */
OUTPUT_ARCH(mips)
ENTRY(_reset)

SECTIONS
{
  .boot 0xBFC00000 : AT(0x1FC00000) { KEEP(*(.reset)) }
  .config_words 0xBFC00BF0 : AT(0x1FC00BF0) { KEEP(*(.config_words)) }
  .exception_vectors 0x9D000000 : AT(0x1D000000)
  {
    . = 0x180; KEEP(*(.general_exception))
    . = 0x200; KEEP(*(.vector_0))
    . = 0x200 + 8 * 32; KEEP(*(.vector_8))
    . = 0x200 + 44 * 32;
  } =0xFFFF001000000000
  .text : AT(ADDR(.text) - 0x80000000) { *(.text .text.*) }
  .data 0x80000000 : AT(LOADADDR(.text) + SIZEOF(.text)) { *(.data) }
  .bss : { *(.bss) }
  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.gnu.attributes) *(.pdr) *(.mdebug.*) }
}
