# Compile options shared by every Quillet target.
add_library(quillet_options INTERFACE)
target_compile_options(quillet_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual)
if(QUILLET_WERROR)
  target_compile_options(quillet_options INTERFACE -Werror)
endif()
# QUILLET_SANITIZE: ON (or any true value) is AddressSanitizer with
# UndefinedBehaviorSanitizer; "thread" is ThreadSanitizer, for the code that
# runs on more than one thread. The two cannot be combined in one build.
string(TOLOWER "${QUILLET_SANITIZE}" QUILLET_SANITIZE_KIND)
if(QUILLET_SANITIZE_KIND STREQUAL "thread")
  target_compile_options(quillet_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(quillet_options INTERFACE -fsanitize=thread)
elseif(QUILLET_SANITIZE)
  target_compile_options(quillet_options INTERFACE -fsanitize=address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(quillet_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(quillet_options INTERFACE ${PROJECT_SOURCE_DIR})
