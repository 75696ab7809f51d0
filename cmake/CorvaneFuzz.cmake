# CORVANE_FUZZ: every target of the project is built with clang for libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer; the harnesses of tests/fuzz
# link the fuzzer's own main.
if(CORVANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "CORVANE_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
        -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
