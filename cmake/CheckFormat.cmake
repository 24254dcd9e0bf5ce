# Checks that every C++ file in FILE_LIST (a file with one path a line) is formatted as the
# repository's .clang-format says. Run with
#   cmake -DCLANG_FORMAT=<program> -DFILE_LIST=<file> -P CheckFormat.cmake
# A missing clang-format is a failure, not a skip: an unchecked tree must not pass as clean.
if(NOT CLANG_FORMAT OR NOT EXISTS "${CLANG_FORMAT}")
    message(FATAL_ERROR "clang-format was not found, so the code's formatting cannot be checked. "
                        "Install Debian's clang-format package (scripts/packages-test.txt lists it) and configure again.")
endif()

file(STRINGS "${FILE_LIST}" sources)
if(NOT sources)
    message(FATAL_ERROR "No C++ files to check in ${FILE_LIST}")
endif()

execute_process(COMMAND "${CLANG_FORMAT}" --version OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
list(LENGTH sources count)
message(STATUS "${version}: checking ${count} files")

execute_process(COMMAND "${CLANG_FORMAT}" --dry-run -Werror ${sources}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Files above differ from the formatting .clang-format asks for; "
                        "run clang-format -i on them (fence a hand-aligned table with // clang-format off/on).")
endif()
