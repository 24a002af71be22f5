# --elf (elf_option.cpp): the chip's own image under CPU emulation (board/emulator). Without a
# file it runs the chip build's IMAGE.elf. Without Unicorn the runner is built without --elf.
# --profile (profile_option.cpp) and --line-coverage (line_coverage_option.cpp) watch the
# emulated core, so they are built with it.
set(KESTREL_ELF_OPTION ${CMAKE_CURRENT_SOURCE_DIR}/elf_option.cpp ${CMAKE_CURRENT_SOURCE_DIR}/profile_option.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/line_coverage_option.cpp)
if(TARGET kestrel_emulator)
  target_link_libraries(kestrel_runner_objects PUBLIC kestrel_emulator)
  set_property(SOURCE ${KESTREL_ELF_OPTION} APPEND PROPERTY
               COMPILE_DEFINITIONS KESTREL_CHIP_IMAGE_DIR="${KESTREL_CHIP_BUILD_DIR}/images"
               KESTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
else()
  set_source_files_properties(${KESTREL_ELF_OPTION} PROPERTIES HEADER_FILE_ONLY ON)
endif()
