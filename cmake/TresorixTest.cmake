# What every test runs with: no display of its own, and the sanitizers told what Qt's libraries keep on purpose.
set(TRESORIX_TEST_ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen"
    "LANG=C.UTF-8"
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    # Out of reach of any pcscd on the machine: a reader with a card there would change what the card tests see.
    "PCSCLITE_CSOCK_NAME=/nonexistent/tresorix-tests/pcscd.comm")

# tresorix_add_test(TestName SOURCES file... [LIBS target...])
# One QtTest executable per unit, registered with CTest and run without a display.
function(tresorix_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE tresorix_test_support Qt6::Test ${ARG_LIBS})
    # Every symbol bound at start: the dynamic linker's first call to a function saves the vector registers on the
    # stack, where a memory scan would find whatever secret the last copy left in them, depending on which function
    # a test happens to call first.
    target_link_options(${name} PRIVATE -Wl,-z,now)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${TRESORIX_TEST_ENVIRONMENT}"
        TIMEOUT 120)
endfunction()
