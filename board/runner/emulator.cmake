# --elf (elf_option.cpp): the chip's own image under CPU emulation (board/emulator). Without a
# file it runs the chip build's IMAGE.elf; --gdb (gdb_option.cpp) debugs it. Without Unicorn the
# runner is built without --elf.
set(KESTREL_ELF_OPTION ${CMAKE_CURRENT_SOURCE_DIR}/elf_option.cpp ${CMAKE_CURRENT_SOURCE_DIR}/gdb_option.cpp)
if(TARGET kestrel_emulator)
  target_link_libraries(kestrel_runner_objects PUBLIC kestrel_emulator)
  set_property(SOURCE ${KESTREL_ELF_OPTION} APPEND PROPERTY
               COMPILE_DEFINITIONS KESTREL_CHIP_IMAGE_DIR="${KESTREL_CHIP_BUILD_DIR}/images")
else()
  set_source_files_properties(${KESTREL_ELF_OPTION} PROPERTIES HEADER_FILE_ONLY ON)
endif()
