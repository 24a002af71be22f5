// The image's name in an ELF note, .note.kestrel.image: the board's --elf runs an image's ELF
// only on that image's board, since images can share their configuration words (ventaro and
// hopwick do) but not their wiring. Each image compiles this file with its own name
// (KESTREL_IMAGE_NAME, from kestrel_chip_image). The section is not loaded: the chip's memories
// and the Intel HEX file are the same with it and without it.
//
// An ELF note: the owner's name size, the description's size, the type, then the owner's name
// ("Kestrel") and the description (the image's name), each NUL-terminated and padded to 4 bytes.

#ifndef KESTREL_IMAGE_NAME
#error "KESTREL_IMAGE_NAME must name the image"
#endif

        .section .note.kestrel.image, "", @note
        .balign 4
        .word   2f - 1f         // the owner's name, with its NUL
        .word   4f - 3f         // the image's name, with its NUL
        .word   1               // type 1: the image's name
1:      .asciz  "Kestrel"
2:      .balign 4
3:      .asciz  KESTREL_IMAGE_NAME
4:      .balign 4
