# --elf (elf_option.cpp): the chip's own image under CPU emulation (board/emulator). Without a
# file it runs the chip build's IMAGE.elf; --gdb (gdb_option.cpp) debugs it. --profile
# (profile_option.cpp) and --line-coverage (line_coverage_option.cpp) watch the emulated core, so
# they are built with it.
target_link_libraries(kestrel_runner_objects PUBLIC kestrel_emulator)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/elf_option.cpp ${CMAKE_CURRENT_SOURCE_DIR}/gdb_option.cpp
             ${CMAKE_CURRENT_SOURCE_DIR}/profile_option.cpp ${CMAKE_CURRENT_SOURCE_DIR}/line_coverage_option.cpp
             APPEND PROPERTY COMPILE_DEFINITIONS KESTREL_CHIP_IMAGE_DIR="${KESTREL_CHIP_BUILD_DIR}/images"
             KESTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
