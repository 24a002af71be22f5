# Turns the preprocessed register template into the linker script fragment registers.ld: the
# table's integer suffixes (0x1F800200u) removed, which the linker does not read, and one
# assignment per line.
#   cmake -DINPUT=registers.i -DOUTPUT=registers.ld -P generate_registers.cmake
file(READ ${INPUT} text)
string(REGEX REPLACE "(0x[0-9A-Fa-f]+)[uU]" "\\1" text "${text}")
string(REGEX REPLACE ";[ \t]*" ";\n" text "${text}")
string(REGEX REPLACE "\n[ \t]+" "\n" text "${text}")
string(REGEX REPLACE "\n\n+" "\n" text "${text}")
string(STRIP "${text}" text)
file(WRITE ${OUTPUT} "/* Generated from runtime/sfr_table.h by target/link/generate_registers.cmake. */\n${text}\n")
