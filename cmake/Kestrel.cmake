# Build rules shared by every unit.
#
# Two kinds of build use this tree:
#   host (default)      firmware units link against the virtual board; tests and tools are built
#   chip (KESTREL_CHIP) cross build with the MIPS tool chain; only firmware units and target/
if(CMAKE_CROSSCOMPILING)
  set(KESTREL_CHIP ON)
endif()

set(KESTREL_WARNINGS -Wall -Wextra -Werror)

# Flags of the firmware units. On the chip they are freestanding: no exceptions, no RTTI.
if(KESTREL_CHIP)
  set(KESTREL_FIRMWARE_FLAGS -march=m4k -msoft-float -EL -mno-abicalls -fno-pic -G0
      -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -Os)
  # The chip build for coverage (build/coverage/chip) adds DWARF line tables. The compiled code is
  # the same; only the assembler's filling of delay slots differs in a few functions (it does not
  # move an instruction across a line marker into a jr's delay slot), so a function may be one
  # instruction longer and the code after it moved.
  option(KESTREL_CHIP_DEBUG_INFO "Chip images with DWARF debug information" OFF)
  if(KESTREL_CHIP_DEBUG_INFO)
    list(APPEND KESTREL_FIRMWARE_FLAGS -g)
  endif()
else()
  # On the host the board ends a run by unwinding out of the register access it is in,
  # so firmware frames carry unwind tables; the firmware itself never throws.
  set(KESTREL_FIRMWARE_FLAGS -fno-rtti)
endif()

option(KESTREL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KESTREL_SANITIZE AND NOT KESTREL_CHIP)
  # The sanitizers' instrumentation makes GCC 12 report uninitialised values inside the standard
  # library (std::regex, std::function) that the plain build does not see; those warnings are off
  # here, every other warning stays an error.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
endif()

# Line coverage of the firmware on the board (./kestrel check --coverage, in build/coverage): the
# firmware units alone are compiled for gcov, unoptimised so that lines map one to one; the board,
# the runner and the tests are not instrumented.
option(KESTREL_COVERAGE "Instrument the firmware units for gcov" OFF)

# The platform layer every firmware unit includes: registers, CPU primitives, peripheral library.
add_library(kestrel_platform_headers INTERFACE)
target_include_directories(kestrel_platform_headers INTERFACE
  ${PROJECT_SOURCE_DIR}/runtime ${PROJECT_SOURCE_DIR}/display ${PROJECT_SOURCE_DIR}/graphics
  ${PROJECT_SOURCE_DIR}/input)
if(KESTREL_CHIP)
  target_compile_definitions(kestrel_platform_headers INTERFACE KESTREL_CHIP=1)
else()
  target_compile_definitions(kestrel_platform_headers INTERFACE KESTREL_HOST=1)
endif()

# kestrel_unit(NAME SOURCES ... [DEFINES ...] [DEPS ...])
# A firmware unit: a static library built with the firmware flags, on either side.
function(kestrel_unit NAME)
  cmake_parse_arguments(U "" "" "SOURCES;DEFINES;DEPS" ${ARGN})
  add_library(${NAME} STATIC ${U_SOURCES})
  target_compile_options(${NAME} PRIVATE ${KESTREL_WARNINGS} ${KESTREL_FIRMWARE_FLAGS})
  target_compile_definitions(${NAME} PUBLIC ${U_DEFINES})
  target_link_libraries(${NAME} PUBLIC kestrel_platform_headers ${U_DEPS})
  if(KESTREL_COVERAGE AND NOT KESTREL_CHIP)
    kestrel_coverage_instrument(${NAME})
  endif()
endfunction()

# Compiles a host firmware unit for gcov, as KESTREL_COVERAGE does for every unit (and the
# coverage tests for a unit of their own): its counts land in .gcda files beside its objects.
function(kestrel_coverage_instrument NAME)
  target_compile_options(${NAME} PRIVATE --coverage -O0)
  target_link_options(${NAME} INTERFACE --coverage)
endfunction()

# kestrel_board_library(NAME SOURCES ... [DEPS ...]) : host-only C++ of the virtual board.
function(kestrel_board_library NAME)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${NAME} STATIC ${B_SOURCES})
  target_compile_options(${NAME} PRIVATE ${KESTREL_WARNINGS})
  target_include_directories(${NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${NAME} PUBLIC kestrel_platform_headers ${B_DEPS})
endfunction()

# kestrel_host_main(APP FN): on the host the firmware library APP's main is compiled as FN, the
# name the image's executable (board/boards) and the image's tests call; APP's property
# KESTREL_HOST_MAIN says so. Nothing on the chip, where main stays main.
function(kestrel_host_main APP FN)
  if(NOT KESTREL_CHIP)
    target_compile_definitions(${APP} PRIVATE main=${FN})
    set_property(TARGET ${APP} PROPERTY KESTREL_HOST_MAIN ${FN})
  endif()
endfunction()

# kestrel_precompile(TARGET HEADERS header...): the library headers compiled once for TARGET (a
# precompiled header), used by those of its sources that include one of them already; the other
# sources compile as before, so nothing they do not include reaches them. Call it once every
# source of TARGET is known.
function(kestrel_precompile TARGET)
  cmake_parse_arguments(P "" "" "HEADERS" ${ARGN})
  get_target_property(P_SOURCES ${TARGET} SOURCES)
  set(headers "")
  set(pattern "")
  foreach(header IN LISTS P_HEADERS)
    list(APPEND headers <${header}>)
    string(REPLACE "." "[.]" escaped ${header})
    list(APPEND pattern "#include <${escaped}>")
  endforeach()
  list(JOIN pattern "|" pattern)
  target_precompile_headers(${TARGET} PRIVATE ${headers})
  foreach(source IN LISTS P_SOURCES)
    file(STRINGS ${source} includes REGEX "${pattern}")
    if(NOT includes)
      set_source_files_properties(${source} TARGET_DIRECTORY ${TARGET} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
