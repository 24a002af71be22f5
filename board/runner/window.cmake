# The window (--window): board/window/ on SDL2 (Debian: libsdl2-dev), compiled into the runner.
find_package(SDL2 CONFIG REQUIRED)
file(GLOB KESTREL_WINDOW_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/board/window/*.cpp)
target_sources(kestrel_runner_objects PRIVATE ${KESTREL_WINDOW_SOURCES})
target_link_libraries(kestrel_runner_objects PUBLIC SDL2::SDL2)
target_link_libraries(kestrel_runner INTERFACE SDL2::SDL2)
