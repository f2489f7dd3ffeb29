# Test doubles and fixture builders that the tests, the benchmarks and the fuzz
# targets share, compiled once: the recording render device, the lightmap
# fixture, the type builder, the PNG and module writers, the bitmap fonts and the hidden GL window.
# None of them uses the test framework.
add_library(kelvox_test_doubles ${KELVOX_LIBRARY_TYPE}
            ${PROJECT_SOURCE_DIR}/tests/render/recording_render_device.cpp
            ${PROJECT_SOURCE_DIR}/tests/render/fixtures/lightmap_fixture.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/type_builder.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/png_files.cpp
            ${PROJECT_SOURCE_DIR}/tests/audio/module_writer.cpp
            ${PROJECT_SOURCE_DIR}/tests/fixtures/bitmap_fonts.cpp
            ${PROJECT_SOURCE_DIR}/tests/render/gl/gl_context.cpp)
target_include_directories(kelvox_test_doubles PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kelvox_test_doubles PUBLIC kelvox_engine)
