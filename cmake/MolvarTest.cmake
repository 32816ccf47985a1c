# molvar_add_test(NAME name SOURCES a.cpp ... [LIBS lib ...] [LABELS l ...] [TIMEOUT s] [ENV K=V ...]
#                 [RESOURCE_LOCK r ...] [RUN_SERIAL])
#
# One GoogleTest executable per behaviour. Each executable is one CTest test; window tests run on the
# offscreen platform so they never need a display. Tests run side by side under `ctest -j`: each starts its own
# peers on ports the system picks, in folders of its own. A test that shares something with another one names it
# as a RESOURCE_LOCK (tests holding the same name never run at the same time); a test that cannot share the machine
# at all is RUN_SERIAL. Say beside the call what is shared.
function(molvar_add_test)
    cmake_parse_arguments(T "RUN_SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;RESOURCE_LOCK" ${ARGN})
    if(NOT T_NAME OR NOT T_SOURCES)
        message(FATAL_ERROR "molvar_add_test needs NAME and SOURCES")
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
    if(NOT "GTest::gtest_main" IN_LIST T_LIBS AND NOT "molvar_test_main" IN_LIST T_LIBS)
        target_link_libraries(${T_NAME} PRIVATE molvar_test_main)
    endif()
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        LABELS "${T_LABELS}"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;MOLVAR_SOURCE_DIR=${PROJECT_SOURCE_DIR};MOLVAR_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENV}")
    if(T_RESOURCE_LOCK)
        set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
    if(T_RUN_SERIAL)
        set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
    endif()
endfunction()
