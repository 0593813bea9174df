# Included before the libraries are defined: coverage for libFuzzer and the sanitizers
# on every object of the build, so that the fuzzer sees inside the runtime and the panel.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined -g)
add_link_options(-fsanitize=address,undefined)
