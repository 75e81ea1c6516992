# Included by CTest when it starts (see ulmido_add_qt_test in tests/CMakeLists.txt): lists the
# test functions of the Qt Test binary qt_test_binary and adds one test per function, named
# <qt_test_name>.<function>, run through qt_test_runner with qt_test_properties.
if(NOT EXISTS "${qt_test_binary}")
    # Not built: one test that fails and names the missing binary.
    add_test("${qt_test_name}_NOT_BUILT" "${qt_test_binary}")
    return()
endif()
execute_process(COMMAND env QT_QPA_PLATFORM=offscreen "${qt_test_binary}" -functions
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" functions "${listing}")
if(NOT status EQUAL 0 OR NOT functions)
    # The binary cannot list its functions: run it whole, so that its own output says why.
    add_test("${qt_test_name}" sh "${qt_test_runner}" "${qt_test_binary}")
    set_tests_properties("${qt_test_name}" PROPERTIES SKIP_RETURN_CODE 77 ${qt_test_properties})
    return()
endif()
foreach(function IN LISTS functions)
    string(REGEX REPLACE "\\(\\)$" "" function "${function}")
    add_test("${qt_test_name}.${function}" sh "${qt_test_runner}" "${qt_test_binary}" "${function}")
    set_tests_properties("${qt_test_name}.${function}" PROPERTIES SKIP_RETURN_CODE 77 ${qt_test_properties})
endforeach()
