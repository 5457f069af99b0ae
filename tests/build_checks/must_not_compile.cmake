# cmake -DBUILD_DIR=... -DTARGET=... -DSOURCE=... -P must_not_compile.cmake
#
# Builds TARGET, which must fail to compile, and finds in the compiler's output
# each row that SOURCE's `// expect: row R holds H` lines name (as GCC and as
# Clang name keyed_rows::row_holds_its_value<false, R, H>), and no other.
file(STRINGS "${SOURCE}" expected REGEX "^// expect: row [0-9]+ holds [0-9]+$")
list(LENGTH expected count)
if(count EQUAL 0)
  message(FATAL_ERROR "${SOURCE}: no `// expect: row R holds H` line")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target "${TARGET}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} compiled: the tables of ${SOURCE} were not refused")
endif()
foreach(line IN LISTS expected)
  string(REGEX REPLACE "^// expect: row ([0-9]+) holds ([0-9]+)$" "\\1" row "${line}")
  string(REGEX REPLACE "^// expect: row ([0-9]+) holds ([0-9]+)$" "\\2" holds "${line}")
  if(NOT output MATCHES "in_order = false; [a-z ]*row = ${row}; [a-z ]*holds = ${holds}[];]"
     AND NOT output MATCHES "row_holds_its_value<false, ${row}UL, ${holds}UL>")
    message(FATAL_ERROR "not refused, or not named: row ${row} holding ${holds}. The build said:\n${output}")
  endif()
endforeach()
# Only the tables that are wrong: as many refusals as expectations.
string(REGEX MATCHALL "in_order = false;|row_holds_its_value<false," refusals "${output}")
list(LENGTH refusals refused)
if(NOT refused EQUAL count)
  message(FATAL_ERROR "${refused} refusals for ${count} wrong tables. The build said:\n${output}")
endif()
message(STATUS "${count} wrong tables refused, each naming its first wrong row")
