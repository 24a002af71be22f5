# Cross build for the PIC32MX250F128B (MIPS32 M4K core, no FPU) with Debian's mipsel-linux-gnu
# tool chain (packages gcc-mipsel-linux-gnu, g++-mipsel-linux-gnu, binutils-mipsel-linux-gnu).
#
# The tool chain is a Linux one; Kestrel uses only its compiler and binutils. Every compilation
# is freestanding: no system headers at all (-nostdinc), only the compiler's own (stdint.h,
# stddef.h, stdarg.h) and Kestrel's small C library headers in target/include. Nothing from the
# tool chain's libraries is linked (-nostdlib): the start-up code, the C library and the soft
# float routines are target/'s.
#
#   cmake -S . -B build/chip -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-toolchain.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(KESTREL_CROSS_PREFIX mipsel-linux-gnu- CACHE STRING "Prefix of the MIPS cross tool chain's programs")
set(CMAKE_C_COMPILER ${KESTREL_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${KESTREL_CROSS_PREFIX}g++)
set(CMAKE_ASM_COMPILER ${KESTREL_CROSS_PREFIX}gcc)
find_program(CMAKE_OBJCOPY ${KESTREL_CROSS_PREFIX}objcopy REQUIRED)
find_program(CMAKE_OBJDUMP ${KESTREL_CROSS_PREFIX}objdump REQUIRED)
find_program(CMAKE_NM ${KESTREL_CROSS_PREFIX}nm REQUIRED)
find_program(CMAKE_LINKER ${KESTREL_CROSS_PREFIX}ld REQUIRED)
find_program(CMAKE_AR ${KESTREL_CROSS_PREFIX}ar REQUIRED)
find_program(CMAKE_RANLIB ${KESTREL_CROSS_PREFIX}ranlib REQUIRED)
find_program(KESTREL_READELF ${KESTREL_CROSS_PREFIX}readelf REQUIRED)

# The compiler's own freestanding headers.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE KESTREL_COMPILER_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(KESTREL_LIBC_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/../target/include ABSOLUTE)

# The M4K: MIPS32 release 2, little-endian, no floating-point unit; absolute addressing, no
# small-data section (the linker script places every datum in RAM explicitly).
set(KESTREL_MACHINE_FLAGS "-march=m4k -msoft-float -EL -mno-abicalls -fno-pic -G0")
# One section per function and datum, so that each image links only what it uses (--gc-sections).
set(KESTREL_SECTION_FLAGS "-ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${KESTREL_MACHINE_FLAGS} ${KESTREL_SECTION_FLAGS} -ffreestanding -nostdinc")
set(CMAKE_CXX_FLAGS_INIT
    "${KESTREL_MACHINE_FLAGS} ${KESTREL_SECTION_FLAGS} -ffreestanding -nostdinc -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${KESTREL_MACHINE_FLAGS} -nostdinc")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${KESTREL_MACHINE_FLAGS} -nostdlib -static")
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_STANDARD_INCLUDE_DIRECTORIES ${KESTREL_LIBC_INCLUDE} ${KESTREL_COMPILER_INCLUDE})
endforeach()

# Compiler checks build a static library: there is nothing to link a test program against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
