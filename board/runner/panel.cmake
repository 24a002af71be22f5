# The panel's runner features (screenshots, on-screen text): libpng and the firmware's font.
find_package(PNG REQUIRED)
target_link_libraries(kestrel_runner_objects PUBLIC PNG::PNG kestrel_font)
# Screenshot steps encode and write their pictures on a thread of their own.
find_package(Threads REQUIRED)
target_link_libraries(kestrel_runner_objects PUBLIC Threads::Threads)
