# --junit (runner.cpp) writes its one test case with board/check's JUnit writer.
target_sources(kestrel_runner_objects PRIVATE ${PROJECT_SOURCE_DIR}/board/check/junit.cpp)
