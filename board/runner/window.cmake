# The window (--window): board/window/ on SDL2, compiled into the runner. Without SDL2 the
# runner still builds, and --window says that this build has none.
find_package(SDL2 CONFIG QUIET)
if(TARGET SDL2::SDL2)
  file(GLOB KESTREL_WINDOW_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/board/window/*.cpp)
  target_sources(kestrel_runner_objects PRIVATE ${KESTREL_WINDOW_SOURCES})
  target_compile_definitions(kestrel_runner_objects PUBLIC KESTREL_HAVE_WINDOW=1)
  target_link_libraries(kestrel_runner_objects PUBLIC SDL2::SDL2)
  target_link_libraries(kestrel_runner INTERFACE SDL2::SDL2)
else()
  message(WARNING "SDL2 not found (Debian: libsdl2-dev): the images are built without --window")
endif()
